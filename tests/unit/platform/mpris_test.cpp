/*
 * Drives the desktop media controls over a D-Bus session bus. The fixture publishes a
 * MediaControls object, and a separate client reads its properties, calls its methods and waits
 * for its signals. What a test sets on the object has to appear at the client, and what the client
 * calls has to arrive as a MediaRequest in the attached handler. The handler can run on the bus
 * thread, so requests are gathered in a log guarded by a mutex. Without the private bus the
 * fixture skips its tests, and just the failed creation is checked.
 */
#include "platform/mpris.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "session_bus.h"

namespace {

using halvo::platform::MediaControls;
using halvo::platform::MediaEvent;
using halvo::platform::MediaRequest;
using halvo::platform::NowPlaying;
using halvo::platform::PlaybackStatus;
using halvo::testing::SessionBusClient;

constexpr const char* kName = "org.mpris.MediaPlayer2.halvo";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

TEST(MediaControlsWithoutBus, CreationFailsAndNothingElseHappens) {
  // The explicit address names a socket that does not exist, so creation fails the same way
  // whether or not the machine has a session bus.
  auto controls = MediaControls::create("Halvo", "halvo", "unix:path=/nonexistent/halvo-test/bus");
  ASSERT_FALSE(controls.has_value());
  EXPECT_TRUE(controls.error().starts_with("Media controls unavailable: ")) << controls.error();
}

class MediaControlsOnBus : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use controls_ without a null check.
    if (!halvo::testing::have_test_session_bus()) {
      GTEST_SKIP() << "runs inside the private session bus of the mpris suite";
    }
    auto created = MediaControls::create("Halvo", "halvo");
    ASSERT_TRUE(created.has_value()) << created.error();
    controls_ = std::move(*created);
    ASSERT_TRUE(client_.connected());
  }

  // Held by pointer so that a test can destroy the controls early with reset(). Members are
  // destroyed in reverse order, so the client goes first.
  std::unique_ptr<MediaControls> controls_;
  SessionBusClient client_;
};

TEST_F(MediaControlsOnBus, OwnsItsNameWithIdentityAndStartsStopped) {
  EXPECT_EQ(controls_->bus_name(), kName);
  auto names = client_.list_names();
  EXPECT_NE(std::find(names.begin(), names.end(), kName), names.end());
  EXPECT_EQ(client_.get_string(kName, kRoot, "Identity"), "Halvo");
  EXPECT_EQ(client_.get_string(kName, kRoot, "DesktopEntry"), "halvo");
  EXPECT_EQ(client_.get_string(kName, kPlayer, "PlaybackStatus"), "Stopped");
  // Nothing loaded is an empty map, not a map with empty values.
  EXPECT_TRUE(client_.get_metadata(kName).empty());
  // Buttons are off until a handler is attached.
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanPlay"), false);
  // CanControl is true from the start, unlike CanPlay, CanGoNext and CanSeek, which the later
  // tests read as true after attach().
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanControl"), true);
}

TEST_F(MediaControlsOnBus, NameIsReleasedWhenDestroyed) {
  controls_.reset();
  auto names = client_.list_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), kName), names.end());
}

TEST_F(MediaControlsOnBus, SecondPlayerTakesAnInstanceName) {
  auto second = MediaControls::create("Halvo", "halvo");
  ASSERT_TRUE(second.has_value()) << second.error();
  // The fixture's controls_ already owns the plain name, so the second object adds its process id.
  // In process 4321 that gives org.mpris.MediaPlayer2.halvo.instance4321.
  EXPECT_EQ((*second)->bus_name(), std::string(kName) + ".instance" + std::to_string(getpid()));
  EXPECT_EQ(client_.get_string((*second)->bus_name(), kRoot, "Identity"), "Halvo");
}

TEST_F(MediaControlsOnBus, StatusFollowsAndIsAnnounced) {
  // A new object starts as Stopped, so this order makes each step a real change. With Stopped
  // first, the test would expect an announcement for a value that had not changed.
  for (auto [status, text] :
       {std::pair{PlaybackStatus::Playing, "Playing"}, std::pair{PlaybackStatus::Paused, "Paused"},
        std::pair{PlaybackStatus::Stopped, "Stopped"}}) {
    // Watching has to begin before the change, or the signal could pass before the client listens
    // for it.
    client_.watch_changes();
    ASSERT_TRUE(controls_->set_playback(status).has_value());
    // Changes are compared in GVariant text form, where a string carries single quotes, while
    // get_string() gives the bare text.
    EXPECT_EQ(client_.wait_for_change("PlaybackStatus"), "'" + std::string(text) + "'");
    EXPECT_EQ(client_.get_string(kName, kPlayer, "PlaybackStatus"), text);
  }
}

TEST_F(MediaControlsOnBus, LateCoverJoinsOnlyItsOwnRecord) {
  ASSERT_TRUE(controls_->set_metadata({"First", "", "Unknown", std::nullopt, std::nullopt}));
  // The serial stands for the record a cover belongs to. A caller keeps it while the picture is
  // being fetched and hands it back to set_cover().
  const auto first = controls_->track_serial();
  ASSERT_TRUE(controls_->set_cover(first, "file:///covers/a_300"));
  auto metadata = client_.get_metadata(kName);
  EXPECT_EQ(metadata["mpris:artUrl"], "'file:///covers/a_300'");
  EXPECT_EQ(metadata["xesam:title"], "'First'");
  const auto track_id = metadata["mpris:trackid"];

  ASSERT_TRUE(controls_->set_metadata({"Second", "", "Unknown", std::nullopt, std::nullopt}));
  EXPECT_NE(controls_->track_serial(), first);
  // The first record's cover arrives after the second record was set. The call still succeeds,
  // since a late cover is no error, but the second record must not show it.
  ASSERT_TRUE(controls_->set_cover(first, "file:///covers/a_300"));
  metadata = client_.get_metadata(kName);
  EXPECT_FALSE(metadata.contains("mpris:artUrl"));
  EXPECT_NE(metadata["mpris:trackid"], track_id);
}

// Expected values are in GVariant text form: a string is quoted, the artist is a list and the
// length a bare number. The length is in microseconds, so 245 seconds become 245000000. An empty
// album keeps its key with the value '', whereas a missing cover or duration leaves the key out.
struct MetadataCase {
  std::string label;
  NowPlaying now;
  std::map<std::string, std::string> expected;  // every key but mpris:trackid
};
// GoogleTest finds this function by argument type and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.label; }

class MediaControlsMetadata : public MediaControlsOnBus,
                              public testing::WithParamInterface<MetadataCase> {};

TEST_P(MediaControlsMetadata, FollowsTheLastRecordAndIsAnnounced) {
  client_.watch_changes();
  ASSERT_TRUE(controls_->set_metadata(GetParam().now).has_value());
  EXPECT_TRUE(client_.wait_for_change("Metadata").has_value());
  auto metadata = client_.get_metadata(kName);
  ASSERT_TRUE(metadata.contains("mpris:trackid"));
  EXPECT_TRUE(metadata["mpris:trackid"].starts_with("'/org/halvo/track/"))
      << metadata["mpris:trackid"];
  // The track id ends in the record's serial, so just its prefix is checked, and it is removed
  // before the whole map is compared. Comparing the whole map also catches a key that should have
  // been left out.
  metadata.erase("mpris:trackid");
  EXPECT_EQ(metadata, GetParam().expected);
}

// The byte ff cannot occur in UTF-8, and D-Bus strings must be valid UTF-8. The title "Bad\xff" is
// therefore expected with the replacement character U+FFFD, the bytes ef bf bd, in its place.
INSTANTIATE_TEST_SUITE_P(
    Records, MediaControlsMetadata,
    testing::Values(
        MetadataCase{"Full",
                     {"Song", "Album", "Artist", "file:///data/halvo/covers/al-1_300",
                      std::chrono::seconds(245)},
                     {{"xesam:title", "'Song'"},
                      {"xesam:album", "'Album'"},
                      {"xesam:artist", "['Artist']"},
                      {"mpris:artUrl", "'file:///data/halvo/covers/al-1_300'"},
                      {"mpris:length", "245000000"}}},
        MetadataCase{
            "NoCoverNoDuration",
            {"Song", "", "Unknown", std::nullopt, std::nullopt},
            {{"xesam:title", "'Song'"}, {"xesam:album", "''"}, {"xesam:artist", "['Unknown']"}}},
        MetadataCase{
            "NegativeDurationIsLeftOut",
            {"Song", "", "Unknown", std::nullopt, std::chrono::seconds(-5)},
            {{"xesam:title", "'Song'"}, {"xesam:album", "''"}, {"xesam:artist", "['Unknown']"}}},
        MetadataCase{"InvalidUtf8IsRepaired",
                     {"Bad\xff", "", "Unknown", std::nullopt, std::nullopt},
                     {{"xesam:title", "'Bad\xef\xbf\xbd'"},
                      {"xesam:album", "''"},
                      {"xesam:artist", "['Unknown']"}}}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return info.param.label; });

// Collects the requests the handler receives.
struct EventLog {
  // Guards requests, which the bus thread may extend through add() while the test reads.
  std::mutex mu;
  std::vector<MediaRequest> requests;
  void add(const MediaRequest& r) {
    std::lock_guard lock(mu);
    requests.push_back(r);
  }
  // Returns a copy made under the lock, so the caller can compare it while add() goes on changing
  // the original.
  std::vector<MediaEvent> get() {
    std::lock_guard lock(mu);
    std::vector<MediaEvent> events;
    for (const auto& r : requests) events.push_back(r.event);
    return events;
  }
  std::vector<MediaRequest> all() {
    std::lock_guard lock(mu);
    return requests;
  }
};

TEST_F(MediaControlsOnBus, ButtonsAreAnsweredButDroppedBeforeAttach) {
  EXPECT_TRUE(client_.call(kName, kPlayer, "Play"));
  // The handler keeps its own share of the log. It is stored in controls_, a fixture member that
  // outlives the locals of the test body, so a reference to a local log could dangle.
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(controls_->attach([log](const MediaRequest& r) { log->add(r); }).has_value());
  // The Play sent before attach() was answered but not queued: attaching a handler does not replay
  // it.
  EXPECT_TRUE(log->get().empty());
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanPlay"), true);
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanGoNext"), true);
}

struct MethodCase {
  std::string method;
  MediaEvent event;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.method; }

class MediaControlsMethods : public MediaControlsOnBus,
                             public testing::WithParamInterface<MethodCase> {};

TEST_P(MediaControlsMethods, ReachTheHandlerBeforeTheReply) {
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(controls_->attach([log](const MediaRequest& r) { log->add(r); }).has_value());
  ASSERT_TRUE(client_.call(kName, kPlayer, GetParam().method));
  // There is no wait between the call and this check. It holds because the handler has returned
  // before the client gets its reply; a handler run later from a queue could leave the log empty
  // here.
  EXPECT_EQ(log->get(), std::vector<MediaEvent>{GetParam().event});
}

INSTANTIATE_TEST_SUITE_P(Methods, MediaControlsMethods,
                         testing::Values(MethodCase{"Play", MediaEvent::Play},
                                         MethodCase{"Pause", MediaEvent::Pause},
                                         MethodCase{"PlayPause", MediaEvent::Toggle},
                                         MethodCase{"Next", MediaEvent::Next},
                                         MethodCase{"Previous", MediaEvent::Previous},
                                         MethodCase{"Stop", MediaEvent::Stop}),
                         [](const testing::TestParamInfo<MethodCase>& info) {
                           return info.param.method;
                         });

TEST_F(MediaControlsOnBus, HandlerMayReportStatusFromTheBusThread) {
  // The player's handler answers a key by setting the status from inside the call.
  MediaControls* controls = controls_.get();
  ASSERT_TRUE(controls_
                  ->attach([controls](const MediaRequest& r) {
                    if (r.event == MediaEvent::Pause)
                      (void)controls->set_playback(PlaybackStatus::Paused);
                  })
                  .has_value());
  // If the handler were called with a non-recursive lock held that set_playback() also takes, this
  // call would hang. The new status can be read straight after the reply, since the handler
  // finishes first.
  ASSERT_TRUE(client_.call(kName, kPlayer, "Pause"));
  EXPECT_EQ(client_.get_string(kName, kPlayer, "PlaybackStatus"), "Paused");
}

TEST_F(MediaControlsOnBus, PositionIsReadFromThePlayerWhenAsked) {
  // Before a position source is attached the position reads as 0.
  EXPECT_EQ(client_.get_int64(kName, kPlayer, "Position"), 0);
  // Both values are atomic and shared, since the position callback may read them on another thread
  // and is kept beyond this test body.
  auto position = std::make_shared<std::atomic<std::int64_t>>(12'500'000);
  auto busy = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(controls_
                  ->attach([](const MediaRequest&) {},
                           [position, busy]() -> std::optional<std::int64_t> {
                             if (*busy) return std::nullopt;
                             return position->load();
                           })
                  .has_value());
  EXPECT_EQ(client_.get_int64(kName, kPlayer, "Position"), 12'500'000);
  *position = 13'000'000;
  EXPECT_EQ(client_.get_int64(kName, kPlayer, "Position"), 13'000'000);
  // A player that cannot answer at once: the last position told.
  *busy = true;
  *position = 99;
  // The answer is the 13'000'000 from the last successful read, neither the unread 99 nor 0.
  EXPECT_EQ(client_.get_int64(kName, kPlayer, "Position"), 13'000'000);

  client_.watch_changes();
  // The player is still busy, so the position read below can come from nowhere but this call:
  // seeked() both sends the signal and replaces the remembered position.
  ASSERT_TRUE(controls_->seeked(4'000'000).has_value());
  EXPECT_EQ(client_.wait_for_seeked(), 4'000'000);
  EXPECT_EQ(client_.get_int64(kName, kPlayer, "Position"), 4'000'000);
}

TEST_F(MediaControlsOnBus, VolumeIsThePlayersAndADesktopWriteReachesTheHandler) {
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(controls_->attach([log](const MediaRequest& r) { log->add(r); }).has_value());
  client_.watch_changes();
  ASSERT_TRUE(controls_->set_volume(0.3).has_value());
  EXPECT_TRUE(client_.wait_for_change("Volume").has_value());
  EXPECT_EQ(client_.get_double(kName, kPlayer, "Volume"), 0.3);

  // Shown at once, clamped to what the player plays.
  for (auto [written, shown] : {std::pair{0.5, 0.5}, std::pair{1.7, 1.0}, std::pair{-0.2, 0.0}}) {
    // The level is clamped to 0.0 through 1.0 before it is shown and before it reaches the
    // handler: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    ASSERT_TRUE(client_.set_property(kName, kPlayer, "Volume", g_variant_new_double(written)));
    EXPECT_EQ(client_.get_double(kName, kPlayer, "Volume"), shown) << written;
  }
  std::vector<double> levels;
  for (const auto& r : log->all()) {
    EXPECT_EQ(r.event, MediaEvent::SetVolume);
    levels.push_back(r.volume);
  }
  // Three levels, not four: the 0.3 set through set_volume() came from the player itself and must
  // not return to it as a request.
  EXPECT_EQ(levels, (std::vector<double>{0.5, 1.0, 0.0}));

  // What is not played is refused, not accepted and dropped.
  EXPECT_FALSE(client_.set_property(kName, kPlayer, "Volume", g_variant_new_double(NAN)));
  EXPECT_FALSE(client_.set_property(kName, kPlayer, "Volume", g_variant_new_string("loud")));
  // Playback runs at normal speed, so a write of 1.0 is accepted as no change and 2.0 is refused.
  // Neither reaches the handler, which is why the log still holds three requests.
  EXPECT_FALSE(client_.set_property(kName, kPlayer, "Rate", g_variant_new_double(2.0)));
  EXPECT_TRUE(client_.set_property(kName, kPlayer, "Rate", g_variant_new_double(1.0)));
  EXPECT_EQ(log->all().size(), 3u);
  EXPECT_EQ(client_.get_double(kName, kPlayer, "Volume"), 0.0);
}

TEST_F(MediaControlsOnBus, SeekAndSetPositionCarryTheirPositions) {
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(controls_->attach([log](const MediaRequest& r) { log->add(r); }).has_value());
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanSeek"), true);
  // Seek carries an offset, not a position: -5'000'000 means five seconds back. It reaches the
  // handler even though no record is set.
  ASSERT_TRUE(client_.call(kName, kPlayer, "Seek", g_variant_new("(x)", gint64{-5'000'000})));

  // Without a record nothing can be set.
  ASSERT_TRUE(client_.call(kName, kPlayer, "SetPosition",
                           g_variant_new("(ox)", "/org/halvo/track/0", gint64{1})));
  // A length of 60 seconds makes 0 to 60'000'000 microseconds the valid range, with the end
  // included.
  ASSERT_TRUE(
      controls_->set_metadata({"Song", "", "Unknown", std::nullopt, std::chrono::seconds(60)}));
  const std::string track = "/org/halvo/track/" + std::to_string(controls_->track_serial());
  // SetPosition has to name the current track, so that a request meant for an earlier record
  // cannot move the new one. The calls that are dropped still get a normal reply, hence the plain
  // assertion in the loop.
  for (auto [id, position] :
       {std::pair{track, gint64{30'000'000}}, std::pair{track, gint64{60'000'000}},
        std::pair{track, gint64{-1}},                                // before the start
        std::pair{track, gint64{60'000'001}},                        // past the end
        std::pair{std::string("/org/halvo/track/0"), gint64{1}}}) {  // stale
    ASSERT_TRUE(
        client_.call(kName, kPlayer, "SetPosition", g_variant_new("(ox)", id.c_str(), position)));
  }
  auto got = log->all();
  // The Seek and the two positions inside the record, 30'000'000 and 60'000'000. The early call
  // without a record, -1, 60'000'001 and the stale id leave no trace.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, MediaEvent::Seek);
  EXPECT_EQ(got[0].micros, -5'000'000);
  EXPECT_EQ(got[1].event, MediaEvent::SetPosition);
  EXPECT_EQ(got[1].micros, 30'000'000);
  EXPECT_EQ(got[2].micros, 60'000'000);
}

TEST_F(MediaControlsOnBus, ClearedRecordShowsNothingLoaded) {
  ASSERT_TRUE(controls_->set_metadata({"Song", "", "Unknown", std::nullopt, std::nullopt}));
  client_.watch_changes();
  ASSERT_TRUE(controls_->clear_metadata().has_value());
  EXPECT_TRUE(client_.wait_for_change("Metadata").has_value());
  // Clearing leads back to the state after creation: not even mpris:trackid is left.
  EXPECT_TRUE(client_.get_metadata(kName).empty());
}

}  // namespace
