// Playback commands while a start or a seek waits for a server that stalls or trickles: the
// other commands and the state poll answer at once, and stop ends a start that is still
// opening, so that audio arriving for it afterwards plays nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <ostream>

#include "audio_fixtures.h"
#include "playback_fixture.h"
#include "temp_dir.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: every server here stalls for a minute, so an answer within this waited for nothing.
constexpr auto kPrompt = 2s;

FakeReply shaped(std::string body, FakeReply::Mode mode, std::chrono::milliseconds delay,
                 std::size_t piece = 1) {
  FakeReply r;
  r.body = std::move(body);
  r.content_type = "audio/x-wav";
  r.mode = mode;
  r.delay = delay;
  r.piece = piece;
  return r;
}

// `seconds` of a tone encoded by ffmpeg with `args` into a file named `name`; made once.
const std::string& encoded(const std::string& name, int seconds,
                           const std::vector<std::string>& args) {
  static std::map<std::string, std::string> made;
  auto& bytes = made[name];
  if (bytes.empty()) {
    TempDir dir("halvo-playback");
    EXPECT_TRUE(encode_fixture(tone_frames(seconds * kFixtureRate), args, dir / name));
    bytes = read_file(dir / name);
  }
  return bytes;
}

// AAC in MP4 with its index at the end: it cannot open before the whole file has arrived.
const std::string& mp4_index_at_end() {
  return encoded("t.m4a", 20, {"-c:a", "aac", "-b:a", "64k"});
}

// The server holds a reply back (a stall, or a pause in a trickle): whatever needs the rest of
// it, a start or a seek, now waits for the server.
bool held_back(const FakeSubsonicServer& server) {
  return eventually([&] { return server.held_replies() > 0; });
}

struct SlowStartCase {
  std::string name;
  std::function<FakeReply()> reply;
};

std::ostream& operator<<(std::ostream& os, const SlowStartCase& c) { return os << c.name; }

class SlowStart : public PlaybackTest, public ::testing::WithParamInterface<SlowStartCase> {
 protected:
  // The command's answer and how long it took.
  std::pair<Result<std::string>, Clock::duration> timed(const std::string& name,
                                                        const Json& args = Json::object()) {
    const auto began = Clock::now();
    auto answer = call(name, args);
    return {std::move(answer), Clock::now() - began};
  }
};

TEST_P(SlowStart, CommandsAnswerAndStopEndsTheStart) {
  const auto slow = GetParam().reply();
  server_.handle("stream", [&](const RecordedRequest& request) {
    return request.param("id") == "slow" ? slow : stream_reply(request);
  });
  sign_in();
  auto started = std::async(std::launch::async, [&] {
    return call("play_track", {{"track", song("slow")}});
  });
  ASSERT_TRUE(held_back(server_)) << "the start never came to wait for the server";
  ASSERT_EQ(server_.count("stream"), 1u);

  for (const char* command : {"get_playback_state", "pause", "get_queue", "stop"}) {
    auto [answer, took] = timed(command);
    EXPECT_TRUE(answer.has_value()) << command;
    EXPECT_LT(took, kPrompt) << command << " waited behind the start";
  }
  ASSERT_EQ(started.wait_for(kPrompt), std::future_status::ready) << "stop did not end the start";
  EXPECT_EQ(started.get().value_or("failed"), "null");

  // Whatever the server sends now plays nothing.
  server_.release_stalls();
  ASSERT_TRUE(eventually([&] { return server_.held_replies() == 0; }));
  Json s = state();
  EXPECT_TRUE(s["currentTrack"].is_null());
  EXPECT_FALSE(s["isPlaying"].get<bool>());

  // The player is ready for the next start.
  ASSERT_EQ(call("play_track", {{"track", song("a")}}).value_or(""), "null");
  EXPECT_EQ(current_id(state()), "a");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SlowStart,
    ::testing::Values(
        SlowStartCase{"HeadStalls",
                      [] { return shaped(make_wav(30s), FakeReply::Mode::Stall, 60s); }},
        SlowStartCase{"BodyStallsAfterTheHead",
                      [] { return shaped(make_wav(30s), FakeReply::Mode::StallAfterHead, 60s); }},
        SlowStartCase{"BodyTricklesTwentyBytesASecond",
                      [] { return shaped(make_wav(30s), FakeReply::Mode::Trickle, 1s, 20); }},
        SlowStartCase{
            "Mp4IndexAtTheEndArrivesSlowly",
            [] { return shaped(mp4_index_at_end(), FakeReply::Mode::Trickle, 250ms, 4096); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlaybackTest, ALaterStartCancelsAnEarlierOneStillOpening) {
  const auto stalled = shaped(make_wav(30s), FakeReply::Mode::StallAfterHead, 60s);
  server_.handle("stream", [&](const RecordedRequest& request) {
    return request.param("id") == "slow" ? stalled : stream_reply(request);
  });
  sign_in();
  auto first = std::async(std::launch::async, [&] {
    return call("play_track", {{"track", song("slow")}});
  });
  ASSERT_TRUE(held_back(server_));
  ASSERT_EQ(call("play_track", {{"track", song("a")}}).value_or(""), "null");
  ASSERT_EQ(first.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(first.get().value_or("failed"), "null");
  server_.release_stalls();
  ASSERT_TRUE(eventually([&] { return server_.held_replies() == 0; }));
  EXPECT_EQ(current_id(state()), "a");
}

// MP3 opens from its first frames and seeks by byte position.
const std::string& long_mp3() {
  return encoded("t.mp3", 30, {"-c:a", "libmp3lame", "-b:a", "128k"});
}

TEST_F(PlaybackTest, CommandsAnswerWhileASeekWaitsForTheDownload) {
  // The first quarter of a long track at once, the rest only after a minute.
  const std::string& mp3 = long_mp3();
  const auto partial = shaped(mp3, FakeReply::Mode::Trickle, 60s, mp3.size() / 4);
  server_.handle("stream", [&](const RecordedRequest& request) {
    return request.param("id") == "partial" ? partial : stream_reply(request);
  });
  sign_in();
  ASSERT_EQ(call("play_track", {{"track", song("partial")}}).value_or(""), "null");
  ASSERT_TRUE(held_back(server_));
  auto sought = std::async(std::launch::async, [&] {
    return call("seek", {{"positionSecs", 25.0}});
  });

  const auto answers_at_once = [&](const char* command) {
    const auto began = Clock::now();
    EXPECT_TRUE(call(command).has_value()) << command;
    EXPECT_LT(Clock::now() - began, kPrompt) << command << " waited behind the seek";
  };
  // The player shows no sign of a seek in flight; that it still waits shows only as time
  // passes without its answer.
  ASSERT_EQ(sought.wait_for(300ms), std::future_status::timeout) << "nothing made the seek wait";
  for (const char* command : {"get_playback_state", "pause", "resume"}) answers_at_once(command);
  // The stop ends the seek's wait too.
  answers_at_once("stop");
  ASSERT_EQ(sought.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(sought.get().value_or("failed"), "null");
}

}  // namespace
}  // namespace halvo::testing
