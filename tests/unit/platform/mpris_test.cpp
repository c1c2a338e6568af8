#include "platform/mpris.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "session_bus.h"

namespace {

using halvo::platform::MediaControls;
using halvo::platform::MediaEvent;
using halvo::platform::NowPlaying;
using halvo::platform::PlaybackStatus;
using halvo::testing::SessionBusClient;

constexpr const char* kName = "org.mpris.MediaPlayer2.halvo";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

TEST(MediaControlsWithoutBus, CreationFailsAndNothingElseHappens) {
  auto controls = MediaControls::create("Halvo", "halvo", "unix:path=/nonexistent/halvo-test/bus");
  ASSERT_FALSE(controls.has_value());
  EXPECT_TRUE(controls.error().starts_with("Media controls unavailable: ")) << controls.error();
}

class MediaControlsOnBus : public testing::Test {
 protected:
  void SetUp() override {
    if (!halvo::testing::have_test_session_bus()) {
      GTEST_SKIP() << "runs inside the private session bus of the mpris suite";
    }
    auto created = MediaControls::create("Halvo", "halvo");
    ASSERT_TRUE(created.has_value()) << created.error();
    controls_ = std::move(*created);
    ASSERT_TRUE(client_.connected());
  }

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
  EXPECT_TRUE(client_.get_metadata(kName).empty());
  // Buttons are off until a handler is attached.
  EXPECT_EQ(client_.get_bool(kName, kPlayer, "CanPlay"), false);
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
  EXPECT_EQ((*second)->bus_name(), std::string(kName) + ".instance" + std::to_string(getpid()));
  EXPECT_EQ(client_.get_string((*second)->bus_name(), kRoot, "Identity"), "Halvo");
}

TEST_F(MediaControlsOnBus, StatusFollowsAndIsAnnounced) {
  for (auto [status, text] :
       {std::pair{PlaybackStatus::Playing, "Playing"}, std::pair{PlaybackStatus::Paused, "Paused"},
        std::pair{PlaybackStatus::Stopped, "Stopped"}}) {
    client_.watch_changes();
    ASSERT_TRUE(controls_->set_playback(status).has_value());
    EXPECT_EQ(client_.wait_for_change("PlaybackStatus"), "'" + std::string(text) + "'");
    EXPECT_EQ(client_.get_string(kName, kPlayer, "PlaybackStatus"), text);
  }
}

TEST_F(MediaControlsOnBus, LateCoverJoinsOnlyItsOwnRecord) {
  ASSERT_TRUE(controls_->set_metadata({"First", "", "Unknown", std::nullopt, std::nullopt}));
  const auto first = controls_->track_serial();
  ASSERT_TRUE(controls_->set_cover(first, "file:///covers/a_300"));
  auto metadata = client_.get_metadata(kName);
  EXPECT_EQ(metadata["mpris:artUrl"], "'file:///covers/a_300'");
  EXPECT_EQ(metadata["xesam:title"], "'First'");
  const auto track_id = metadata["mpris:trackid"];

  ASSERT_TRUE(controls_->set_metadata({"Second", "", "Unknown", std::nullopt, std::nullopt}));
  EXPECT_NE(controls_->track_serial(), first);
  ASSERT_TRUE(controls_->set_cover(first, "file:///covers/a_300"));
  metadata = client_.get_metadata(kName);
  EXPECT_FALSE(metadata.contains("mpris:artUrl"));
  EXPECT_NE(metadata["mpris:trackid"], track_id);
}

struct MetadataCase {
  std::string label;
  NowPlaying now;
  std::map<std::string, std::string> expected;  // every key but mpris:trackid
};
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
  metadata.erase("mpris:trackid");
  EXPECT_EQ(metadata, GetParam().expected);
}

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

// Collects the events the handler receives.
struct EventLog {
  std::mutex mu;
  std::vector<MediaEvent> events;
  void add(MediaEvent e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  std::vector<MediaEvent> get() {
    std::lock_guard lock(mu);
    return events;
  }
};

TEST_F(MediaControlsOnBus, ButtonsAreAnsweredButDroppedBeforeAttach) {
  EXPECT_TRUE(client_.call(kName, kPlayer, "Play"));
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(controls_->attach([log](MediaEvent e) { log->add(e); }).has_value());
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
  ASSERT_TRUE(controls_->attach([log](MediaEvent e) { log->add(e); }).has_value());
  ASSERT_TRUE(client_.call(kName, kPlayer, GetParam().method));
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
                  ->attach([controls](MediaEvent e) {
                    if (e == MediaEvent::Pause)
                      (void)controls->set_playback(PlaybackStatus::Paused);
                  })
                  .has_value());
  ASSERT_TRUE(client_.call(kName, kPlayer, "Pause"));
  EXPECT_EQ(client_.get_string(kName, kPlayer, "PlaybackStatus"), "Paused");
}

}  // namespace
