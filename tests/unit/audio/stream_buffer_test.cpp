/*
 * Fills a StreamBuffer from the test thread as a download would, while a StreamReader reads it, in
 * several tests from a second thread. A read with no bytes at its position blocks until some
 * arrive, the stream ends, or its ReadLimits cut the wait short. A future still pending after 30
 * ms stands for a blocked read; the test then appends, finishes, closes or wakes the buffer, and
 * get() collects what the read answered.
 */
#include "audio/stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <thread>

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;

// Makes a single read and trims the string to the count it returned, so "" means the read answered
// zero, the end of the stream.
std::string read_some(StreamReader& r, size_t n = 4096) {
  std::string out(n, '\0');
  out.resize(r.read(out.data(), n));
  return out;
}

TEST(StreamBuffer, ReadWaitsForAnAppendAndAnswersWhatArrived) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  StreamReader reader(buffer);
  // Declared after reader: the future's destructor waits for the thread, which must end before the
  // reader it uses is destroyed.
  auto pending = std::async(std::launch::async, [&] { return read_some(reader); });
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);
  ASSERT_TRUE(buffer->append("0123456789"));
  EXPECT_EQ(pending.get(), "0123456789");
}

struct EndCase {
  std::string name;
  bool finish;
  bool close;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }

class StreamBufferEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamBufferEnd, ReadAtTheEndAnswersZeroAtOnceAndWakesAWaiter) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  StreamReader reader(buffer);
  buffer->append("abc");
  // Empties the buffer, so that the next read has nothing to return and must wait.
  EXPECT_EQ(read_some(reader), "abc");
  auto pending = std::async(std::launch::async, [&] { return read_some(reader); });
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);
  if (GetParam().finish) buffer->finish();
  if (GetParam().close) buffer->close();
  EXPECT_EQ(pending.get(), "");
  // The end lasts: a later read answers zero again, with no further event to wake it.
  EXPECT_EQ(read_some(reader), "");
}

INSTANTIATE_TEST_SUITE_P(Table, StreamBufferEnd,
                         ::testing::Values(EndCase{"Finished", true, false},
                                           EndCase{"Closed", false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(StreamBuffer, ClosedBufferStillHandsOutWhatIsLeftThenRefusesAppends) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  {
    StreamReader reader(buffer);
    buffer->append("abcdef");
    EXPECT_EQ(read_some(reader, 2), "ab");
    buffer->close();
    // Position 2 was reached before close(), so the four bytes after it are still due.
    EXPECT_EQ(read_some(reader), "cdef");
  }
  EXPECT_FALSE(buffer->append("more"));
}

TEST(StreamBuffer, ReleasingTheReaderClosesTheBuffer) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  { StreamReader reader(buffer); }
  EXPECT_TRUE(buffer->closed());
  EXPECT_FALSE(buffer->append("x"));
}

struct SeekCase {
  std::string name;
  // Length given to the buffer up front. The 500 differs from the 10 bytes appended, so the result
  // shows which length was used.
  std::optional<uint64_t> announced;
  bool finished;
  SeekFrom from;
  int64_t offset;
  std::optional<uint64_t> expected;  // none: fails and keeps the position
};

std::ostream& operator<<(std::ostream& os, const SeekCase& c) { return os << c.name; }

class StreamReaderSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamReaderSeek, NewPosition) {
  const auto& c = GetParam();
  auto buffer = std::make_shared<StreamBuffer>(c.announced);
  StreamReader reader(buffer);
  buffer->append("0123456789");  // 10 bytes received
  if (c.finished) buffer->finish();
  // Moves to position 3, the base for SeekFrom::Current: 3 - 2 = 1.
  ASSERT_EQ(read_some(reader, 3), "012");
  const auto got = reader.seek(c.from, c.offset);
  if (c.expected) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.expected);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "SeekFrom::End unavailable: stream still downloading and Content-Length unknown");
    // The refused seek left the position at 3.
    EXPECT_EQ(read_some(reader, 1), "3");
  }
}

// From the end, -4 gives 10 - 4 = 6 once finished, but 500 - 4 = 496 while only the announced
// length is known.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamReaderSeek,
    ::testing::Values(SeekCase{"FromStart", std::nullopt, false, SeekFrom::Start, 7, 7},
                      SeekCase{"FromCurrentBack", std::nullopt, false, SeekFrom::Current, -2, 1},
                      SeekCase{"FromEndFinishedUsesRealLength", 500, true, SeekFrom::End, -4, 6},
                      SeekCase{"FromEndAnnounced", 500, false, SeekFrom::End, -4, 496},
                      SeekCase{"FromEndUnknownFails", std::nullopt, false, SeekFrom::End, -4,
                               std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(StreamReaderSeek, BeyondTheDataWaitsForTheDownloadThenEnds) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  StreamReader reader(buffer);
  buffer->append("0123");
  ASSERT_TRUE(reader.seek(SeekFrom::Start, 6));
  auto pending = std::async(std::launch::async, [&] { return read_some(reader); });
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);
  buffer->append("45");
  // Six bytes fill positions 0 to 5, so a reader at 6 still has nothing.
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);
  buffer->append("6789");
  EXPECT_EQ(pending.get(), "6789");
  ASSERT_TRUE(reader.seek(SeekFrom::Start, 20));
  buffer->finish();
  EXPECT_EQ(read_some(reader), "");
  // Before the start wraps past any end.
  ASSERT_TRUE(reader.seek(SeekFrom::Current, -100));
  // 20 - 100 lies below zero; the seek succeeds, yet the read answers the end, not bytes from the
  // start.
  EXPECT_EQ(read_some(reader), "");
}

TEST(StreamReaderLimits, StalledDownloadEndsTheWait) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  StreamReader reader(buffer);
  char byte;
  const auto outcome = reader.read(&byte, 1, ReadLimits{20ms, {}});
  EXPECT_EQ(outcome.kind, ReadOutcome::Stalled);
  buffer->append("x");
  // A stall is not final: the same reader gets the byte that came later.
  EXPECT_EQ(reader.read(&byte, 1, ReadLimits{20ms, {}}).kind, ReadOutcome::Data);
}

TEST(StreamReaderLimits, InterruptEndsTheWaitWithoutConsumingData) {
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  StreamReader reader(buffer);
  std::atomic<bool> stop = false;
  auto pending = std::async(std::launch::async, [&] {
    char byte;
    return reader.read(&byte, 1, ReadLimits{std::nullopt, [&] { return stop.load(); }}).kind;
  });
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);
  // Set before wake(), since a reader woken first could find the flag still false and go back to
  // waiting, with no stall limit to end it.
  stop = true;
  buffer->wake();
  EXPECT_EQ(pending.get(), ReadOutcome::Interrupted);
}

}  // namespace
}  // namespace halvo::audio
