/*
 * Exercises Download, which runs a fetch on its own thread and hands the reply over through a
 * StreamBuffer. The fetch reports the head first and then the chunks, and each callback returns
 * false once the download wants no more. The owner calls wait_for_head(), which yields the buffer
 * or an error text, and reads the body through a StreamReader. The first tests put a lambda in
 * place of the network; the last one runs a real client against a fake server that stalls. Lambdas
 * capture locals by reference, so those locals are declared before the Download whose thread uses
 * them.
 */
#include "audio/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <thread>

#include "fake_subsonic.h"

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until read() returns 0. The piece of 7 bytes is smaller than some bodies, so the ten bytes
// "abcdefghij" need at least two reads and chunk borders don't line up with reads.
std::string read_all(StreamReader& reader) {
  std::string out;
  char piece[7];
  for (size_t n; (n = reader.read(piece, sizeof piece)) > 0;) out.append(piece, n);
  return out;
}

// One scripted fetch: whether it reports a head, the chunks it delivers, and the status it returns
// at the end.
struct FetchCase {
  std::string name;
  bool head;
  std::vector<std::string> chunks;
  Status ends_with;
  std::string expected_error;  // empty: a buffer holding the chunks
};

std::ostream& operator<<(std::ostream& os, const FetchCase& c) { return os << c.name; }

class DownloadFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(DownloadFetch, ReaderSeesTheBodyOrTheStartFails) {
  const auto& c = GetParam();
  Download download(
      [&](subsonic::http::Abort&, const auto& on_head, const auto& on_chunk) -> Status {
        // A refused head or chunk ends the fetch with success, since the stop came from the
        // receiving side.
        if (c.head && !on_head(uint64_t{12345})) return {};
        for (const auto& chunk : c.chunks)
          if (!on_chunk(chunk)) return {};
        return c.ends_with;
      });
  auto buffer = download.wait_for_head();
  // Without a head there is no buffer to read: the caller gets the fetch's own error text, or the
  // "sent no reply" text when the fetch ended without an error.
  if (!c.expected_error.empty()) {
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error(), c.expected_error);
    return;
  }
  ASSERT_TRUE(buffer) << buffer.error();
  StreamReader reader(*buffer);
  std::string expected;
  for (const auto& chunk : c.chunks) expected += chunk;
  // In BodyBreaksOffSilently the fetch fails after its head, yet the reader just gets the 100
  // bytes and then the end.
  EXPECT_EQ(read_all(reader), expected);  // ends once the download has finished
  EXPECT_TRUE((*buffer)->finished());
  // The length is the one the head announced, not the number of bytes received: WholeBody delivers
  // 10 and still reports 12345.
  EXPECT_EQ((*buffer)->content_length(), 12345u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFetch,
    ::testing::Values(
        FetchCase{"WholeBody", true, {"abc", "defgh", "ij"}, {}, ""},
        FetchCase{"BodyBreaksOffSilently",
                  true,
                  {std::string(100, 'x')},
                  fail("Stream error: connection closed"),
                  ""},
        FetchCase{"EmptyBody", true, {}, {}, ""},
        FetchCase{"NoHeadPassesTheClientText",
                  false,
                  {},
                  fail("Stream error: refused"),
                  "Stream error: refused"},
        FetchCase{"NoHeadWithoutError", false, {}, {}, "Stream error: the server sent no reply"}),
    [](const auto& info) { return info.param.name; });

TEST(Download, NoHeadWithinTheTimeOutFailsAndTheOwnerStopsTheFetch) {
  // Lives outside the inner block so that the result can be read after the Download is gone.
  std::promise<bool> late_head;
  {
    Download download(
        [&](subsonic::http::Abort& abort, const auto& on_head, const auto&) -> Status {
          while (!abort.triggered()) std::this_thread::sleep_for(1ms);
          // Reached only after the abort, long after the 50 ms wait has failed, so this head
          // arrives at a download that is already stopped.
          late_head.set_value(on_head(std::nullopt));
          return {};
        });
    auto buffer = download.wait_for_head(50ms);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error(), "Stream error: timed out waiting for the server's reply");
  }  // the owner stops and joins the download thread
  EXPECT_FALSE(late_head.get_future().get()) << "a stopped download takes no head";
}

TEST(Download, ReleasingTheReaderStopsTheDownloadAtItsNextChunk) {
  std::promise<int> chunks_taken;
  std::atomic<bool> released = false;
  Download download(
      [&](subsonic::http::Abort&, const auto& on_head, const auto& on_chunk) -> Status {
        on_head(std::nullopt);
        int taken = 0;
        // The first accepted chunk holds the loop until the reader is gone. The next on_chunk then
        // returns false, which leaves taken at 1.
        while (on_chunk("data")) {
          ++taken;
          while (!released) std::this_thread::sleep_for(1ms);
        }
        chunks_taken.set_value(taken);
        return {};
      });
  auto buffer = download.wait_for_head();
  ASSERT_TRUE(buffer);
  { StreamReader gone(*buffer); }
  // Set only after the reader's destruction; set earlier, the fetch could deliver more chunks
  // while the reader still existed.
  released = true;
  EXPECT_LE(chunks_taken.get_future().get(), 1);  // 0 when released before the first chunk
}

// A server that stalls, before its head or after it: stop() ends the wait and the transfer at
// once, and the owner's join does not wait for the stall.
TEST(Download, StopEndsAStalledTransferAtOnce) {
  using testing::FakeReply;
  for (auto mode : {FakeReply::Mode::Stall, FakeReply::Mode::StallAfterHead}) {
    testing::FakeSubsonicServer server;
    FakeReply reply;
    reply.body = std::string(10'000, 'a');
    reply.content_type = "audio/mpeg";
    reply.mode = mode;
    reply.delay = 60s;
    server.reply("stream", reply);
    subsonic::SubsonicClient client(server.base_url(), server.user(), server.password());
    auto download = std::make_unique<Download>(client, "t");
    // Stays null in Stall mode, which is how the waiting task and the final check tell the two
    // cases apart.
    std::shared_ptr<StreamBuffer> buffer;
    if (mode == FakeReply::Mode::StallAfterHead) {
      auto head = download->wait_for_head();
      ASSERT_TRUE(head) << head.error();
      buffer = *head;
    }
    // Before the head a wait for it, after the head a read of the body.
    auto waiting = std::async(std::launch::async, [&]() -> std::string {
      if (!buffer) {
        auto head = download->wait_for_head();
        return head ? "a head" : head.error();
      }
      char byte;
      return StreamReader(buffer).read(&byte, 1) == 0 ? "the end" : "a byte";
    });
    // Gives the other thread time to block in its wait or read, so that stop() has something to
    // interrupt.
    std::this_thread::sleep_for(100ms);
    const auto began = Clock::now();
    download->stop();
    // Collected before the reset, because the waiting task uses download through a reference.
    const std::string answer = waiting.get();
    download.reset();
    // The time covers the stop, the waiter's return and the join in reset().
    EXPECT_LT(Clock::now() - began, 2s);  // the stall alone lasts a minute
    EXPECT_EQ(answer, buffer ? "the end" : "Stream error: stopped");
  }
}

}  // namespace
}  // namespace halvo::audio
