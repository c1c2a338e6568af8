/*
 * Plays tracks of a real Subsonic server through the application core, with SDL's dummy audio
 * driver in place of a sound device. Each test sets the driver variable before it creates the
 * core, gives the core a client and starts a track by passing a serialized Song to play_track. The
 * outcome is then read from get_playback_state: a track that plays must reach its end, and one
 * that fails to start must leave no current track.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/core.h"
#include "eventually.h"
#include "invoke.h"
#include "scoped_env.h"
#include "subsonic/client.h"
#include "subsonic/records_json.h"
#include "test_server.h"

namespace {

using Json = nlohmann::ordered_json;

// The parameter is the file suffix to look for among the server's songs.
class PeerFormats : public ::testing::TestWithParam<std::string> {};

// The real server's library holds a few seconds of tone in each of five formats; each one
// streams, decodes and plays to its end on the dummy output.
TEST_P(PeerFormats, PlaysToFinished) {
  auto server = halvo::testing::test_server();
  if (!server) return;
  halvo::testing::ScopedEnv audio_driver("SDL_AUDIODRIVER", "dummy");
  halvo::subsonic::SubsonicClient client(server->url, server->user, server->password);
  auto found = client.search("");
  ASSERT_TRUE(found.has_value()) << found.error();
  std::optional<halvo::subsonic::Song> pick;
  for (const auto& s : found->song.value_or(std::vector<halvo::subsonic::Song>{})) {
    // Keeps the shortest track of the format to keep the run short: of 5, 3 and 4 seconds it picks
    // 3. A missing duration counts as 0, and on a tie the first one stays.
    if (s.suffix == GetParam() && (!pick || s.duration.value_or(0) < pick->duration.value_or(0))) {
      pick = s;
    }
  }
  ASSERT_TRUE(pick.has_value()) << "no " << GetParam() << " track on the server";

  auto core = halvo::app::Core::create();
  core->state()->client.with([&](auto& c) { c.emplace(client); });
  auto call = [&](const std::string& name, const std::string& args) {
    return halvo::testing::call(*core, name, args);
  };

  auto started = call("play_track", "{\"track\":" + halvo::subsonic::serialize(*pick) + "}");
  ASSERT_TRUE(started.has_value()) << started.error();
  Json state;
  auto finished = [&] {
    auto answer = call("get_playback_state", "{}");
    state = answer ? Json::parse(*answer) : Json{{"error", answer.error()}};
    // A failed call ends the wait as well. The state then holds only the error, so the check of
    // "finished" below fails and prints it.
    return !answer || state["finished"].get<bool>();
  };
  ASSERT_TRUE(halvo::testing::eventually(finished, std::chrono::seconds(60),
                                         std::chrono::milliseconds(50)));
  EXPECT_TRUE(state.value("finished", false)) << state.dump();
  EXPECT_EQ(state["currentTrack"]["id"], pick->id);
  // Reaching the end is not enough: more than a second must have been played.
  EXPECT_GT(state["elapsedSecs"].get<double>(), 1.0);
  (void)call("stop", "{}");
}

// A track the server does not have (deleted there since the last sync): the start fails with the
// server's own error rather than with the decoder's reading of it, and nothing plays.
TEST(PeerStream, ATrackTheServerDoesNotHaveFailsWithItsOwnError) {
  auto server = halvo::testing::test_server();
  if (!server) return;
  halvo::testing::ScopedEnv audio_driver("SDL_AUDIODRIVER", "dummy");
  auto core = halvo::app::Core::create();
  core->state()->client.with(
      [&](auto& c) { c.emplace(server->url, server->user, server->password); });
  halvo::subsonic::Song gone;
  gone.id = "00000000-0000-0000-0000-000000000000";
  gone.title = "Gone";
  auto started = halvo::testing::call(*core, "play_track",
                                      "{\"track\":" + halvo::subsonic::serialize(gone) + "}");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("Subsonic error ")) << started.error();
  auto state = halvo::testing::call(*core, "get_playback_state", "{}");
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_TRUE(Json::parse(*state)["currentTrack"].is_null());
}

// The suffix also names the test, as in PlaysToFinished/flac. GoogleTest needs these names to be
// unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Formats, PeerFormats,
                         ::testing::Values("mp3", "m4a", "flac", "ogg", "wav"),
                         [](const auto& info) { return info.param; });

}  // namespace
