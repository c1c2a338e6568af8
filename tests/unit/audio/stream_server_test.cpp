// Tracks streamed from the loopback fake server through the client into the player, with the
// failures a server or a network can produce.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "audio/download.h"
#include "audio/player.h"
#include "audio_fixtures.h"
#include "eventually.h"
#include "fake_subsonic.h"
#include "player_test_support.h"
#include "subsonic/client.h"
#include "temp_dir.h"

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;
using halvo::testing::FakeReply;
using halvo::testing::FakeSubsonicServer;

// Encodes the tone once, on first use, and keeps the bytes in memory, since the temporary folder
// goes away when the lambda returns.
const std::string& mp3_bytes() {
  static const std::string bytes = [] {
    halvo::testing::TempDir dir("halvo-audio");
    const auto file = dir / "t.mp3";
    // EXPECT rather than ASSERT, whose bare return does not compile in a lambda that returns a
    // string.
    EXPECT_TRUE(halvo::testing::encode_fixture(
        halvo::testing::tone_frames(halvo::testing::kFixtureRate), {"-c:a", "libmp3lame"}, file));
    return halvo::testing::read_file(file);
  }();
  return bytes;
}

enum class Outcome { PlaysToTheEnd, StartFails };

struct ServerCase {
  std::string name;
  // A function, so that the encoding runs inside the test and not while the table is being
  // registered.
  std::function<FakeReply()> reply;
  Outcome outcome;
  std::string error_prefix;
};

std::ostream& operator<<(std::ostream& os, const ServerCase& c) { return os << c.name; }

class StreamFromServer : public ::testing::TestWithParam<ServerCase> {
 protected:
  test::DriverEnv env_{"dummy"};
  FakeSubsonicServer server_;
};

TEST_P(StreamFromServer, StartsAndEndsOrFailsCleanly) {
  const auto& c = GetParam();
  // Set before the Download exists, so that its request finds the reply ready.
  server_.reply("stream", c.reply());
  subsonic::SubsonicClient client(server_.base_url(), server_.user(), server_.password());
  Download download(client, "tr-1");
  auto player = AudioPlayer::create(PlayerOptions{2s, 300ms});

  // A failure before the head arrives and one inside play() end up in the same Status, so a case
  // need not say which step refused.
  Status started = [&]() -> Status {
    auto buffer = download.wait_for_head(1s);
    if (!buffer) return fail(buffer.error());
    return player->play(StreamReader(*buffer), test::track("tr-1"));
  }();
  // Checked ahead of the split, so failing cases too must make exactly one request.
  ASSERT_EQ(server_.count("stream"), 1u);
  EXPECT_EQ(server_.requests_to("stream")[0].param("id"), "tr-1");

  if (c.outcome == Outcome::StartFails) {
    ASSERT_FALSE(started);
    // rfind from position 0 is a starts-with test; the rest of the message may vary.
    EXPECT_EQ(started.error().rfind(c.error_prefix, 0), 0u) << started.error();
    EXPECT_FALSE(player->current_track());
    // A start that failed must not look like a track that played out.
    EXPECT_FALSE(player->is_finished());
    return;
  }
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(halvo::testing::eventually([&] { return player->is_finished(); }, 20s));
  EXPECT_FALSE(player->is_playing());  // played to its end
}

// Labels every body audio/mpeg unless the case changes it, so the 404 page has to be refused for
// its status, not its type.
FakeReply body_reply(std::string body, int status = 200) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "audio/mpeg";
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamFromServer,
    ::testing::Values(
        ServerCase{"WholeTrack", [] { return body_reply(mp3_bytes()); }, Outcome::PlaysToTheEnd,
                   ""},
        ServerCase{"ErrorEnvelope",
                   [] {
                     // Sent with status 200: only the body and its JSON type tell the error, whose
                     // code and text must reach the message.
                     auto r = body_reply(FakeSubsonicServer::failed_envelope(70, "not found"));
                     r.content_type = "application/json";
                     return r;
                   },
                   Outcome::StartFails, "Subsonic error 70: not found"},
        ServerCase{"NotFoundStatus", [] { return body_reply("<html>Not Found</html>", 404); },
                   Outcome::StartFails, "HTTP 404 Not Found"},
        ServerCase{"JunkAsAudio", [] { return body_reply(std::string(4096, 'j')); },
                   Outcome::StartFails, "Failed to decode audio: "},
        ServerCase{"HundredBytesThenClose",
                   [] {
                     // The bytes sent and the missing ones add up to the whole track: of 20,000,
                     // 100 are sent and 19,900 are missing.
                     auto r = body_reply(mp3_bytes().substr(0, 100));
                     r.mode = FakeReply::Mode::CutShort;
                     r.missing = mp3_bytes().size() - 100;
                     return r;
                   },
                   Outcome::StartFails, "Failed to decode audio: "},
        ServerCase{"HalfThenStall",
                   [] {
                     auto r = body_reply(mp3_bytes());
                     r.mode = FakeReply::Mode::Trickle;
                     r.piece = mp3_bytes().size() / 2;
                     // Far beyond the 20 s the test allows, so the player has to reach its end
                     // without waiting out the delay.
                     r.delay = 600s;
                     return r;
                   },
                   Outcome::PlaysToTheEnd, ""},
        ServerCase{"HeadNeverComes",
                   [] {
                     auto r = body_reply(mp3_bytes());
                     r.mode = FakeReply::Mode::Stall;
                     // Outlasts the 1 s given to wait_for_head, so the start fails with no audio
                     // to play.
                     r.delay = 600s;
                     return r;
                   },
                   Outcome::StartFails, "Stream error: "},
        ServerCase{"HlsPlaylistNamingALocalFile",
                   [] {
                     // A playlist labelled as audio that points at a local file. The longer prefix
                     // demands a refusal of the format itself; another decoding error would not
                     // pass.
                     return body_reply(
                         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n"
                         "file:///etc/passwd\n#EXT-X-ENDLIST\n");
                   },
                   Outcome::StartFails, "Failed to decode audio: unsupported format"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo::audio
