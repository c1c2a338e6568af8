#pragma once

// A core with a player on SDL's dummy output, signed in to a loopback fake server that streams
// small generated WAV files. Commands go through the dispatcher exactly as the page sends them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <forward_list>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/core.h"
#include "audio_fixture.h"
#include "command_call.h"
#include "eventually.h"
#include "fake_subsonic.h"
#include "scoped_env.h"
#include "subsonic/client.h"

namespace halvo::testing {

using Json = nlohmann::ordered_json;

// Stream ids of the fake server: "short..." plays 300 ms, "bad..." answers a JSON error body (the
// server refuses it), "junk..." sends bytes that are no audio as audio, every other id plays 30 s
// (longer than any test runs).
inline FakeReply stream_reply(const RecordedRequest& request) {
  const std::string id = request.param("id").value_or("");
  FakeReply reply;
  if (id.starts_with("bad")) {
    reply.body = FakeSubsonicServer::failed_envelope(70, "Song not found");
    return reply;
  }
  if (id.starts_with("junk")) {
    reply.body = std::string(4096, 'j');
    reply.content_type = "audio/mpeg";
    return reply;
  }
  static const std::string kShort = make_wav(std::chrono::milliseconds(300));
  static const std::string kLong = make_wav(std::chrono::seconds(30));
  reply.body = id.starts_with("short") ? kShort : kLong;
  reply.content_type = "audio/x-wav";
  return reply;
}

inline Json song(const std::string& id, std::optional<int64_t> duration = 30) {
  Json s = {{"id", id}, {"title", "Title " + id}, {"album", "Album"}, {"artist", "Artist"}};
  if (duration) s["duration"] = *duration;
  return s;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = app::Core::create();
    server_.handle("stream", stream_reply);
  }

  void TearDown() override {
    // Stopping closes the playing track's download, so the runtime can wind down at once.
    if (core_) (void)call("stop");
  }

  void sign_in() {
    core_->state()->client.with([&](std::optional<subsonic::SubsonicClient>& client) {
      client.emplace(server_.base_url(), server_.user(), server_.password());
    });
  }

  // The command's answer: its JSON text, or the error text that rejects it.
  Result<std::string> call(const std::string& name, const Json& args = Json::object()) {
    return call_command(*core_, name, args.dump());
  }

  Json call_json(const std::string& name, const Json& args = Json::object()) {
    return call_command_json(*core_, name, args);
  }

  Json state() { return call_json("get_playback_state"); }
  Json queue() { return call_json("get_queue"); }

  // Polls the state until `done` holds (answers true) or a generous limit passes.
  bool poll_until(const std::function<bool(const Json&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return halvo::testing::eventually([&] { return done(state()); }, limit,
                                      std::chrono::milliseconds(20));
  }

  // Plays `ids` as a list from `index`; fails the test when the start fails.
  void play_list(const std::vector<std::string>& ids, std::size_t index) {
    Json tracks = Json::array();
    for (const auto& id : ids) tracks.push_back(song(id));
    auto answer = call("play_track_in_context", {{"tracks", tracks}, {"index", index}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_EQ(*answer, "null");
  }

  static std::string current_id(const Json& state) {
    return state["currentTrack"].is_null() ? "" : state["currentTrack"]["id"].get<std::string>();
  }

  // For the constructors of derived fixtures: sets a variable from before the core starts until
  // after it has ended. The environment must not change while the core's threads (the audio
  // output's, the downloads') may read it.
  void set_env_before_core(std::string name, std::optional<std::string> value) {
    env_.emplace_front(std::move(name), std::move(value));  // restored in reverse order
  }

  // Before the core, so restored after it.
  std::forward_list<ScopedEnv> env_;
  ScopedEnv audio_driver_{"SDL_AUDIODRIVER", "dummy"};
  FakeSubsonicServer server_;
  std::shared_ptr<app::Core> core_;
};

}  // namespace halvo::testing
