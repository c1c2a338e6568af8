#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "commands/playback.h"
#include "image_headers.h"
#include "playback_fixture.h"
#include "session_bus.h"
#include "temp_dir.h"

namespace halvo::testing {
namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.halvo";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// Presses a key the way the desktop does: a method call on the bus. The call is answered at
// once; the player acts on the key a moment later, off the bus thread.
int press(const std::string& method) {
  const std::string command = std::string("dbus-send --session --print-reply --dest=") + kName +
                              " /org/mpris/MediaPlayer2 " + kPlayer + "." + method + " > /dev/null";
  return std::system(command.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The address is passed in rather than set in the environment, which the audio output's
// threads read meanwhile.
TEST_F(PlaybackTest, WithoutABusThereAreNoMediaControlsAndPlaybackWorks) {
  commands::setup_media_controls(core_->state(), "unix:path=/nonexistent/halvo-test/bus");
  EXPECT_FALSE(core_->state()->media_controls.with([](auto& c) { return c != nullptr; }));
  sign_in();
  play_list({"a", "b"}, 0);
  EXPECT_EQ(call("pause").value_or(""), "null");
  EXPECT_EQ(call("resume").value_or(""), "null");
  EXPECT_EQ(call("stop").value_or(""), "null");
}

class MediaKeysTest : public PlaybackTest {
 protected:
  void SetUp() override {
    if (!have_test_session_bus()) {
      GTEST_SKIP() << "runs inside the private session bus of the mpris suite";
    }
    PlaybackTest::SetUp();
    commands::setup_media_controls(core_->state());
    ASSERT_TRUE(core_->state()->media_controls.with([](auto& c) { return c != nullptr; }));
  }

  std::optional<std::string> status() { return bus_.get_string(kName, kPlayer, "PlaybackStatus"); }

  // Waits (bounded) until the player's flag and the desktop's status follow a key.
  bool playing_until(bool playing, const std::string& shown) {
    return eventually(
        [&] { return state()["isPlaying"].get<bool>() == playing && status() == shown; },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
  }

  // Waits (bounded) until the desktop's view of the metadata satisfies `done`.
  bool metadata_until(const std::function<bool(std::map<std::string, std::string>&)>& done) {
    return eventually(
        [&] {
          auto m = bus_.get_metadata(kName);
          return done(m);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
  }

  SessionBusClient bus_;
};

TEST_F(MediaKeysTest, NameAppearsAndMetadataAndStatusFollowThePlayer) {
  auto names = bus_.list_names();
  EXPECT_NE(std::find(names.begin(), names.end(), kName), names.end());
  EXPECT_EQ(bus_.get_string(kName, "org.mpris.MediaPlayer2", "Identity"), "Halvo");
  EXPECT_EQ(bus_.get_bool(kName, kPlayer, "CanGoNext"), true);

  sign_in();
  play_list({"a"}, 0);
  auto m = bus_.get_metadata(kName);
  EXPECT_EQ(m["xesam:title"], "'Title a'");
  EXPECT_EQ(m["xesam:album"], "'Album'");
  EXPECT_EQ(m["xesam:artist"], "['Artist']");
  EXPECT_EQ(m["mpris:length"], "30000000");
  EXPECT_FALSE(m.contains("mpris:artUrl"));
  EXPECT_EQ(status(), "Playing");

  for (auto [command, shown] : {std::pair{"pause", "Paused"}, std::pair{"pause", "Paused"},
                                std::pair{"resume", "Playing"}, std::pair{"stop", "Stopped"}}) {
    ASSERT_EQ(call(command).value_or(""), "null");
    EXPECT_EQ(status(), shown) << command;
  }

  // A bare track: empty album, "Unknown" artist, no cover, no length.
  ASSERT_EQ(call("play_track", {{"track", {{"id", "n"}, {"title", "Bare"}}}}).value_or(""), "null");
  m = bus_.get_metadata(kName);
  EXPECT_EQ(m["xesam:title"], "'Bare'");
  EXPECT_EQ(m["xesam:album"], "''");
  EXPECT_EQ(m["xesam:artist"], "['Unknown']");
  EXPECT_FALSE(m.contains("mpris:length"));
  EXPECT_FALSE(m.contains("mpris:artUrl"));

  // A failed start tells the desktop nothing.
  EXPECT_FALSE(call("play_track", {{"track", song("bad")}}).has_value());
  EXPECT_EQ(bus_.get_metadata(kName)["xesam:title"], "'Bare'");
}

// A start whose stream turns out not to be audio has let go of the track before it: the desktop
// is told that nothing is loaded, as the player's state says.
TEST_F(MediaKeysTest, AStartThatFailsAfterLettingGoOfThePlayingTrackShowsNothingLoaded) {
  sign_in();
  play_list({"a"}, 0);
  ASSERT_EQ(status(), "Playing");
  EXPECT_FALSE(call("play_track", {{"track", song("junk")}}).has_value());
  Json s = state();
  EXPECT_FALSE(s["isPlaying"].get<bool>());
  EXPECT_TRUE(s["currentTrack"].is_null());
  EXPECT_EQ(status(), "Stopped");
  EXPECT_TRUE(bus_.get_metadata(kName).empty());
}

TEST_F(MediaKeysTest, KeysActOnThePlayer) {
  sign_in();
  play_list({"a", "b", "c"}, 0);

  ASSERT_EQ(press("PlayPause"), 0);
  EXPECT_TRUE(playing_until(false, "Paused"));
  ASSERT_EQ(press("PlayPause"), 0);
  EXPECT_TRUE(playing_until(true, "Playing"));
  ASSERT_EQ(press("Pause"), 0);
  EXPECT_TRUE(playing_until(false, "Paused"));
  ASSERT_EQ(press("Play"), 0);
  EXPECT_TRUE(playing_until(true, "Playing"));

  // Next and Previous start the track in a task of their own.
  ASSERT_EQ(press("Next"), 0);
  EXPECT_TRUE(poll_until([](const Json& s) { return current_id(s) == "b"; }));
  EXPECT_EQ(queue()["currentIndex"], 1);
  ASSERT_EQ(press("Previous"), 0);
  EXPECT_TRUE(poll_until([](const Json& s) { return current_id(s) == "a"; }));
  EXPECT_TRUE(metadata_until([](auto& m) { return m["xesam:title"] == "'Title a'"; }));

  ASSERT_EQ(press("Stop"), 0);
  EXPECT_TRUE(playing_until(false, "Stopped"));
  Json s = state();
  EXPECT_TRUE(s["currentTrack"].is_null());
  EXPECT_FALSE(s["isPlaying"].get<bool>());
  EXPECT_EQ(queue()["tracks"].size(), 3u);
  EXPECT_EQ(status(), "Stopped");
  EXPECT_TRUE(bus_.get_metadata(kName).empty());
  EXPECT_EQ(server_.count("stream"), 3u);
}

// After Stop nothing is loaded, in the player and on the desktop alike; Play (and PlayPause)
// then plays the queue's track from its start, as the window's Play does. With nothing in the
// queue there is nothing to play.
TEST_F(MediaKeysTest, PlayAfterStopPlaysTheQueuesTrackFromItsStart) {
  sign_in();
  play_list({"a", "b", "c"}, 1);
  ASSERT_EQ(call("seek", {{"positionSecs", 10.0}}).value_or(""), "null");
  for (const char* play : {"Play", "PlayPause"}) {
    ASSERT_EQ(press("Stop"), 0);
    ASSERT_TRUE(playing_until(false, "Stopped")) << play;
    EXPECT_TRUE(bus_.get_metadata(kName).empty()) << play;
    const auto streams = server_.count("stream");
    ASSERT_EQ(press(play), 0);
    ASSERT_TRUE(playing_until(true, "Playing")) << play;
    Json s = state();
    EXPECT_EQ(current_id(s), "b") << play;
    EXPECT_LT(s["elapsedSecs"].get<double>(), 5.0) << play;
    EXPECT_EQ(queue()["currentIndex"], 1) << play;
    EXPECT_EQ(bus_.get_metadata(kName)["xesam:title"], "'Title b'") << play;
    EXPECT_EQ(server_.count("stream"), streams + 1) << play;
  }

  ASSERT_EQ(call("clear_queue").value_or(""), "null");
  ASSERT_EQ(press("Stop"), 0);
  ASSERT_TRUE(playing_until(false, "Stopped"));
  const auto streams = server_.count("stream");
  ASSERT_EQ(press("Play"), 0);
  ASSERT_EQ(press("Pause"), 0);  // keys are carried out in order: Play has been by then
  EXPECT_TRUE(playing_until(false, "Paused"));
  EXPECT_TRUE(state()["currentTrack"].is_null());
  EXPECT_EQ(server_.count("stream"), streams);
}

// The desktop reads the player's own position and volume, and its seeks and volume act.
TEST_F(MediaKeysTest, PositionVolumeAndSeeksAreThePlayers) {
  ASSERT_EQ(call("set_volume", {{"volume", 0.3}}).value_or(""), "null");
  EXPECT_NEAR(bus_.get_double(kName, kPlayer, "Volume").value_or(-1), 0.3, 1e-6);
  ASSERT_TRUE(bus_.set_property(kName, kPlayer, "Volume", g_variant_new_double(0.55)));
  EXPECT_TRUE(eventually([&] { return std::abs(state()["volume"].get<double>() - 0.55) < 1e-6; }));

  sign_in();
  play_list({"a"}, 0);
  ASSERT_EQ(call("pause").value_or(""), "null");
  bus_.watch_changes();
  ASSERT_EQ(call("seek", {{"positionSecs", 12.5}}).value_or(""), "null");
  EXPECT_EQ(bus_.wait_for_seeked(), 12'500'000);
  EXPECT_EQ(bus_.get_int64(kName, kPlayer, "Position"), 12'500'000);

  const auto seeked_to = [&](std::int64_t micros) {
    return eventually([&] { return state()["elapsedSecs"].get<double>() == micros / 1e6; });
  };
  ASSERT_TRUE(bus_.call(kName, kPlayer, "Seek", g_variant_new("(x)", gint64{5'000'000})));
  EXPECT_TRUE(seeked_to(17'500'000));
  ASSERT_TRUE(bus_.call(kName, kPlayer, "Seek", g_variant_new("(x)", gint64{-60'000'000})));
  EXPECT_TRUE(seeked_to(0));
  const std::string track = bus_.get_metadata(kName)["mpris:trackid"];
  ASSERT_GT(track.size(), 2u);
  ASSERT_TRUE(bus_.call(
      kName, kPlayer, "SetPosition",
      g_variant_new("(ox)", track.substr(1, track.size() - 2).c_str(), gint64{20'000'000})));
  EXPECT_TRUE(seeked_to(20'000'000));
  EXPECT_EQ(bus_.get_int64(kName, kPlayer, "Position"), 20'000'000);
}

// The end of the queue: once the page's step finds nothing after the finished track, the
// desktop shows Stopped, a resume does not claim Playing, and the Play key starts the track
// again as the window's Play does.
TEST_F(MediaKeysTest, EndOfTheQueueShowsStoppedAndPlayStartsTheTrackAgain) {
  sign_in();
  play_list({"short1"}, 0);
  ASSERT_TRUE(poll_until([](const Json& s) { return s["finished"].get<bool>(); }));
  ASSERT_EQ(call("play_next").value_or(""), "null");
  EXPECT_EQ(status(), "Stopped");
  ASSERT_EQ(call("resume").value_or(""), "null");
  EXPECT_EQ(status(), "Stopped");
  EXPECT_FALSE(state()["isPlaying"].get<bool>());

  ASSERT_EQ(press("Play"), 0);
  EXPECT_TRUE(eventually([&] { return status() == "Playing"; }, std::chrono::seconds(10),
                         std::chrono::milliseconds(20)));
  EXPECT_EQ(server_.count("stream"), 2u);
  EXPECT_EQ(current_id(state()), "short1");
}

// Next while signed out starts nothing and says nothing (the step is play_next's, which keeps
// the queue's place when nothing starts).
TEST_F(MediaKeysTest, NextWhileSignedOutStartsNothingSilently) {
  ASSERT_TRUE(call("add_to_queue", {{"track", song("a")}}).has_value());
  ASSERT_TRUE(call("add_to_queue", {{"track", song("b")}}).has_value());
  ASSERT_EQ(press("Next"), 0);
  // Pause with nothing played: the player is unchanged and the desktop shows Paused.
  ASSERT_EQ(press("Pause"), 0);
  EXPECT_TRUE(playing_until(false, "Paused"));
  EXPECT_TRUE(state()["currentTrack"].is_null());
  EXPECT_EQ(server_.count("stream"), 0u);
}

// A key pressed while something holds the player (a long step) is answered at once, the
// desktop's reads go on meanwhile, and the key takes effect once the player is free. Keys are
// carried out in the order they came.
TEST_F(MediaKeysTest, KeysNeverHoldTheBus) {
  sign_in();
  play_list({"a"}, 0);
  std::promise<void> holding;
  auto holder = std::async(std::launch::async, [&] {
    core_->state()->player.with([&](auto&) {
      holding.set_value();
      std::this_thread::sleep_for(std::chrono::seconds(5));
    });
  });
  holding.get_future().wait();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(press("Pause"), 0);
  ASSERT_EQ(press("Play"), 0);
  ASSERT_EQ(press("Pause"), 0);
  EXPECT_EQ(status(), "Playing");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2))
      << "a key waited for the player on the bus thread";
  holder.get();
  EXPECT_TRUE(playing_until(false, "Paused"));
}

TEST_F(MediaKeysTest, CoverIsALocalCopyNeverTheServerAddress) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "covers");
  core_->state()->app_dir.with([&](auto& app_dir) { app_dir = dir.path(); });
  const std::string image = png_header(300, 300) + "-cover-bytes";
  server_.handle("getCoverArt", [&](const RecordedRequest&) {
    FakeReply reply;
    reply.body = image;
    reply.content_type = "image/png";
    return reply;
  });
  sign_in();

  Json track = song("a");
  track["coverArt"] = "al-1";
  ASSERT_EQ(call("play_track", {{"track", track}}).value_or(""), "null");
  const auto file = dir.path() / "covers" / "al-1_300";
  std::string art;
  ASSERT_TRUE(metadata_until([&](auto& m) {
    art = m["mpris:artUrl"];
    return !art.empty();
  }));
  EXPECT_EQ(art, "'" + *platform::file_url(file) + "'");
  EXPECT_EQ(art.find(server_.base_url()), std::string::npos);
  EXPECT_EQ(read_file(file), image);
  ASSERT_EQ(server_.count("getCoverArt"), 1u);
  EXPECT_EQ(server_.requests_to("getCoverArt")[0].param("size"), "300");

  // The copy is used as it is for the next track with that cover.
  Json again = song("b");
  again["coverArt"] = "al-1";
  ASSERT_EQ(call("play_track", {{"track", again}}).value_or(""), "null");
  EXPECT_EQ(bus_.get_metadata(kName)["mpris:artUrl"], art);
  EXPECT_EQ(server_.count("getCoverArt"), 1u);

  // A cover id with path characters is kept under its safe name inside the covers folder.
  Json odd = song("c");
  odd["coverArt"] = "../library.db";
  ASSERT_EQ(call("play_track", {{"track", odd}}).value_or(""), "null");
  const auto odd_file = dir.path() / "covers" / ".._library.db_300";
  const std::string odd_url = "'" + *platform::file_url(odd_file) + "'";
  EXPECT_TRUE(metadata_until([&](auto& m) { return m["mpris:artUrl"] == odd_url; }));
  EXPECT_EQ(read_file(odd_file), image);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "library.db"));
}

// The media controls show a cover only once it has passed the checks the page's covers pass: a
// picture too large to decode is neither kept nor published, whether the server sends it or an
// earlier version left it in the cover files (where it is dropped, and the server asked again).
TEST_F(MediaKeysTest, CoverTooLargeToDecodeIsNeitherKeptNorPublished) {
  TempDir dir;
  const auto covers = dir.path() / "covers";
  std::filesystem::create_directories(covers);
  core_->state()->app_dir.with([&](auto& app_dir) { app_dir = dir.path(); });
  const std::string bomb = png_header(20000, 20000);
  server_.handle("getCoverArt", [&](const RecordedRequest&) {
    FakeReply reply;
    reply.body = bomb;
    reply.content_type = "image/png";
    return reply;
  });
  sign_in();
  std::ofstream(covers / "kept_300", std::ios::binary) << bomb;

  std::size_t asked = 0;
  for (const char* cover : {"fetched", "kept"}) {
    Json track = song(cover);
    track["coverArt"] = cover;
    ASSERT_EQ(call("play_track", {{"track", track}}).value_or(""), "null");
    EXPECT_EQ(bus_.get_metadata(kName)["mpris:artUrl"], "") << cover;
    ASSERT_TRUE(eventually([&] { return server_.count("getCoverArt") > asked; })) << cover;
    asked = server_.count("getCoverArt");
    // What the fetch does with the picture follows its arrival within milliseconds.
    EXPECT_FALSE(eventually(
        [&] {
          return !bus_.get_metadata(kName)["mpris:artUrl"].empty() ||
                 std::filesystem::exists(covers / (std::string(cover) + "_300"));
        },
        std::chrono::milliseconds(500)))
        << cover;
  }
  EXPECT_TRUE(names_in(covers).empty());
}

}  // namespace
}  // namespace halvo::testing
