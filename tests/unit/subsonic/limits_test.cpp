// The client against servers that never finish: a body that trickles, a body without end, a
// body that stalls after its head. Every request ends with its error text, holds no more than
// its cap, and a slow but steady reply still arrives whole.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

#include "fake_subsonic.h"
#include "subsonic/client.h"
#include "subsonic/http.h"

namespace halvo::subsonic {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeSubsonicServer;
using Mode = FakeReply::Mode;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kCap = 256 * 1024;

// Scaled down so each case takes a second or two: the floor starts one second after the
// first byte.
ClientLimits scaled_limits() {
  ClientLimits l;
  l.connect_timeout = 2000ms;
  l.stall_timeout = std::chrono::seconds(2);
  l.stream_stall_timeout = std::chrono::seconds(2);
  l.slow_grace = 1000ms;
  l.min_bytes_per_second = 1024;
  l.max_reply_bytes = kCap;
  l.max_cover_bytes = kCap;
  l.max_stream_bytes = kCap;
  return l;
}

FakeReply shaped(Mode mode, std::string body, std::string type, int delay_ms = 0,
                 std::size_t piece = 1) {
  FakeReply r;
  r.body = std::move(body);
  r.content_type = std::move(type);
  r.mode = mode;
  r.delay = std::chrono::milliseconds(delay_ms);
  r.piece = piece;
  return r;
}

// An album list of `count` albums, about 150 bytes each.
std::string album_list(int count) {
  std::string albums;
  for (int i = 0; i < count; ++i) {
    if (i > 0) albums += ',';
    albums += R"({"id":"al-)" + std::to_string(i) + R"(","name":"Album number )" +
              std::to_string(i) +
              R"(","artist":"Some Artist","artistId":"ar-1","songCount":12,)"
              R"("duration":2400,"year":1999,"genre":"Rock"})";
  }
  return FakeSubsonicServer::ok_envelope(R"("albumList2":{"album":[)" + albums + "]}");
}

enum class Call { Ping, Cover };

struct LimitCase {
  std::string name;
  Call call;
  FakeReply reply;
  std::string expected_prefix;  // empty: the call succeeds
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

std::string run(const SubsonicClient& client, Call call) {
  if (call == Call::Ping) {
    auto pinged = client.ping();
    return pinged ? "" : pinged.error();
  }
  auto art = client.get_cover_art("c1", 300);
  return art ? "" : art.error();
}

class ReplyLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReplyLimits, EndWithTheClientTextWithinTheirBound) {
  const auto& c = GetParam();
  FakeSubsonicServer server;
  server.reply(c.call == Call::Ping ? "ping" : "getCoverArt", c.reply);
  SubsonicClient client(server.base_url(), server.user(), server.password(), scaled_limits());
  const auto began = Clock::now();
  const std::string error = run(client, c.call);
  // Generous: the floor trips about a second after the first byte, the cap at once.
  EXPECT_LT(Clock::now() - began, 10s);
  if (c.expected_prefix.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_TRUE(error.starts_with(c.expected_prefix)) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ReplyLimits,
    ::testing::Values(
        LimitCase{"api_trickle", Call::Ping,
                  shaped(Mode::Trickle, std::string(4000, ' ') + FakeSubsonicServer::ok_envelope(),
                         "application/json", 1000, 5),
                  "Response read error: the reply arrives too slowly"},
        LimitCase{"cover_trickle", Call::Cover,
                  shaped(Mode::Trickle, std::string(4000, 'i'), "image/png", 1000, 5),
                  "Cover art read error: the reply arrives too slowly"},
        LimitCase{"api_endless", Call::Ping,
                  shaped(Mode::Endless, std::string(8192, ' '), "application/json"),
                  "Response read error: the reply is larger than 262144 bytes"},
        LimitCase{"cover_endless", Call::Cover,
                  shaped(Mode::Endless, std::string(8192, 'i'), "image/png"),
                  "Cover art read error: the reply is larger than 262144 bytes"},
        // A stated length past the cap fails before the body is read.
        LimitCase{
            "api_stated_too_large", Call::Ping,
            shaped(Mode::StallAfterHead, std::string(kCap, ' ') + FakeSubsonicServer::ok_envelope(),
                   "application/json", 60'000),
            "Response read error: the reply is larger than 262144 bytes"},
        // 3 KiB a second for three seconds: slow, longer than the grace and the stall limit,
        // but steady.
        LimitCase{"api_slow_but_steady", Call::Ping,
                  shaped(Mode::Trickle, std::string(9000, ' ') + FakeSubsonicServer::ok_envelope(),
                         "application/json", 100, 300),
                  ""},
        LimitCase{"cover_slow_but_steady", Call::Cover,
                  shaped(Mode::Trickle, std::string(9000, 'i'), "image/png", 100, 300), ""}),
    [](const auto& info) { return info.param.name; });

TEST(ReplyLimits, SlowButSteadyAlbumListArrivesWhole) {
  FakeSubsonicServer server;
  const std::string body = album_list(2000);  // about 300 KB
  ASSERT_GT(body.size(), 250'000u);
  // About 100 KB a second for three seconds.
  server.reply("getAlbumList2", shaped(Mode::Chunked, body, "application/json", 50, 5000));
  ClientLimits limits = scaled_limits();
  limits.min_bytes_per_second = 32 * 1024;
  limits.max_reply_bytes = 1 << 20;
  SubsonicClient client(server.base_url(), server.user(), server.password(), limits);
  auto albums = client.get_album_list("newest", 2000, 0);
  ASSERT_TRUE(albums) << albums.error();
  ASSERT_EQ(albums->size(), 2000u);
  EXPECT_EQ(albums->back().id, "al-1999");
}

// The limits as shipped: a trickle ends an API request and a cover request within a minute.
TEST(ReplyLimits, ShippedLimitsEndATrickleWithinAMinute) {
  FakeSubsonicServer server;
  server.reply("ping",
               shaped(Mode::Trickle, std::string(4000, ' ') + FakeSubsonicServer::ok_envelope(),
                      "application/json", 1000, 5));
  server.reply("getCoverArt", shaped(Mode::Trickle, std::string(4000, 'i'), "image/png", 1000, 5));
  SubsonicClient client(server.base_url(), server.user(), server.password());
  const auto began = Clock::now();
  auto cover = std::async(std::launch::async, [&] { return run(client, Call::Cover); });
  const std::string ping_error = run(client, Call::Ping);
  const std::string cover_error = cover.get();
  EXPECT_LT(Clock::now() - began, 60s);
  EXPECT_TRUE(ping_error.starts_with("Response read error: the reply arrives too slowly"))
      << ping_error;
  EXPECT_TRUE(cover_error.starts_with("Cover art read error: the reply arrives too slowly"))
      << cover_error;
}

TEST(StreamLimits, EndlessBodyStopsAtTheCap) {
  FakeSubsonicServer server;
  server.reply("stream", shaped(Mode::Endless, std::string(10'000, 'a'), "audio/mpeg"));
  SubsonicClient client(server.base_url(), server.user(), server.password(), scaled_limits());
  uint64_t received = 0;
  Status streamed = client.stream(
      "t", [](const StreamHead&) { return true; },
      [&](std::string_view chunk) {
        received += chunk.size();
        return true;
      });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "Stream error: the reply is larger than 262144 bytes");
  EXPECT_LE(received, kCap);
  EXPECT_GT(received, kCap - 20'000);
}

TEST(StreamLimits, AbortEndsAStalledStreamAtOnce) {
  FakeSubsonicServer server;
  server.reply("stream",
               shaped(Mode::StallAfterHead, std::string(5000, 'a'), "audio/mpeg", 60'000));
  SubsonicClient client(server.base_url(), server.user(), server.password(), scaled_limits());
  http::Abort abort;
  std::promise<void> head_seen;
  auto streamed = std::async(std::launch::async, [&] {
    return client.stream(
        "t",
        [&](const StreamHead&) {
          head_seen.set_value();
          return true;
        },
        [](std::string_view) { return true; }, &abort);
  });
  head_seen.get_future().wait();
  const auto began = Clock::now();
  abort.trigger();
  Status result = streamed.get();
  EXPECT_LT(Clock::now() - began, 2s);  // the stall alone would last a minute
  EXPECT_TRUE(result) << result.error();

  // A transfer whose abort has already fired sends nothing.
  server.clear_requests();
  EXPECT_TRUE(client.stream(
      "t", [](const StreamHead&) { return true; }, [](std::string_view) { return true; }, &abort));
  EXPECT_EQ(server.count("stream"), 0u);
}

}  // namespace
}  // namespace halvo::subsonic
