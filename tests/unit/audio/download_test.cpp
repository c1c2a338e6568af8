#include "audio/download.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <future>
#include <thread>

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;

std::string read_all(StreamReader& reader) {
  std::string out;
  char piece[7];
  for (size_t n; (n = reader.read(piece, sizeof piece)) > 0;) out.append(piece, n);
  return out;
}

struct FetchCase {
  std::string name;
  bool head;
  std::vector<std::string> chunks;
  Status ends_with;
  std::string expected_error;  // empty: a reader over the chunks
};

std::ostream& operator<<(std::ostream& os, const FetchCase& c) { return os << c.name; }

class DownloadFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(DownloadFetch, ReaderSeesTheBodyOrTheStartFails) {
  const auto& c = GetParam();
  auto reader = start_download([&](const auto& on_head, const auto& on_chunk) -> Status {
    if (c.head && !on_head(uint64_t{12345})) return {};
    for (const auto& chunk : c.chunks)
      if (!on_chunk(chunk)) return {};
    return c.ends_with;
  });
  if (!c.expected_error.empty()) {
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), c.expected_error);
    return;
  }
  ASSERT_TRUE(reader) << reader.error();
  std::string expected;
  for (const auto& chunk : c.chunks) expected += chunk;
  EXPECT_EQ(read_all(*reader), expected);  // ends once the download has finished
  EXPECT_TRUE(reader->buffer()->finished());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFetch,
    ::testing::Values(
        FetchCase{"WholeBody", true, {"abc", "defgh", "ij"}, {}, ""},
        FetchCase{"BodyBreaksOffSilently", true, {std::string(100, 'x')},
                  fail("Stream error: connection closed"), ""},
        FetchCase{"EmptyBody", true, {}, {}, ""},
        FetchCase{"NoHeadPassesTheClientText", false, {}, fail("Stream error: refused"),
                  "Stream error: refused"},
        FetchCase{"NoHeadWithoutError", false, {}, {}, "Stream error: the server sent no reply"}),
    [](const auto& info) { return info.param.name; });

TEST(Download, AnnouncedLengthReachesTheBuffer) {
  auto reader = start_download([](const auto& on_head, const auto&) -> Status {
    on_head(uint64_t{777});
    return {};
  });
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->buffer()->content_length(), 777u);
}

TEST(Download, NoHeadWithinTheTimeOutFailsAndALateHeadIsRefused) {
  std::promise<bool> late_head;
  std::atomic<bool> go = false;
  auto reader = start_download(
      [&](const auto& on_head, const auto&) -> Status {
        while (!go) std::this_thread::sleep_for(1ms);
        late_head.set_value(on_head(std::nullopt));
        return {};
      },
      50ms);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "Stream error: timed out waiting for the server's reply");
  go = true;
  EXPECT_FALSE(late_head.get_future().get()) << "the abandoned download should cancel";
}

TEST(Download, ReleasingTheReaderStopsTheDownloadAtItsNextChunk) {
  std::promise<int> chunks_taken;
  std::atomic<bool> released = false;
  auto reader = start_download([&](const auto& on_head, const auto& on_chunk) -> Status {
    on_head(std::nullopt);
    int taken = 0;
    while (on_chunk("data")) {
      ++taken;
      while (!released) std::this_thread::sleep_for(1ms);
    }
    chunks_taken.set_value(taken);
    return {};
  });
  ASSERT_TRUE(reader);
  auto buffer = reader->buffer();
  { StreamReader gone = std::move(*reader); }
  released = true;
  EXPECT_LE(chunks_taken.get_future().get(), 1);  // 0 when released before the first chunk
  // The download marks the buffer finished right after the request returns.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!buffer->finished() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(buffer->finished());
}

}  // namespace
}  // namespace halvo::audio
