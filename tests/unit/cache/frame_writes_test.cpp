#include "cache/frame_writes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "raw_db.h"
#include "temp_dir.h"

namespace halvo::cache::testing {
namespace {

using halvo::testing::RawDb;
using halvo::testing::read_file;
using halvo::testing::TempDir;

// One call on an open log file. A write fills `length` bytes with `fill`.
struct Call {
  enum Kind { kWrite, kRead, kSize, kSync, kTruncate } kind;
  sqlite3_int64 offset = 0;
  int length = 0;
  char fill = 0;
};

Call write(sqlite3_int64 offset, int length, char fill) { return {Call::kWrite, offset, length, fill}; }
Call read(sqlite3_int64 offset, int length) { return {Call::kRead, offset, length}; }
Call size() { return {Call::kSize}; }
Call sync() { return {Call::kSync}; }
Call truncate(sqlite3_int64 to) { return {Call::kTruncate, to}; }

// Runs `calls` on `name` (a log file, beside an existing database file) opened through `vfs`, and
// answers what each read and size call saw, then the file's bytes after the close.
std::vector<std::string> run(sqlite3_vfs* vfs, const std::string& name, const std::vector<Call>& calls) {
  std::vector<std::string> seen;
  auto room = std::make_unique<char[]>(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(room.get());
  int out_flags = 0;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL;
  if (vfs->xOpen(vfs, name.c_str(), file, flags, &out_flags) != SQLITE_OK) return {"open failed"};
  for (const Call& c : calls) {
    int rc = SQLITE_OK;
    switch (c.kind) {
      case Call::kWrite: {
        const std::string bytes(static_cast<size_t>(c.length), c.fill);
        rc = file->pMethods->xWrite(file, bytes.data(), c.length, c.offset);
        break;
      }
      case Call::kRead: {
        std::string bytes(static_cast<size_t>(c.length), '?');
        rc = file->pMethods->xRead(file, bytes.data(), c.length, c.offset);
        seen.push_back("read " + bytes);
        break;
      }
      case Call::kSize: {
        sqlite3_int64 n = -1;
        rc = file->pMethods->xFileSize(file, &n);
        seen.push_back("size " + std::to_string(n));
        break;
      }
      case Call::kSync: rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL); break;
      case Call::kTruncate: rc = file->pMethods->xTruncate(file, c.offset); break;
    }
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) seen.push_back("rc " + std::to_string(rc));
  }
  file->pMethods->xClose(file);
  seen.push_back("file " + read_file(name));
  return seen;
}

struct SequenceCase {
  const char* name;
  std::vector<Call> calls;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class FrameWritesSequence : public ::testing::TestWithParam<SequenceCase> {};

// A frame header kept back must reach the file before anything could tell it was missing, and at
// the place it was meant for: every sequence leaves the same reads, sizes and bytes as SQLite's
// own file system does.
TEST_P(FrameWritesSequence, LeavesWhatPlainWritesLeave) {
  ASSERT_TRUE(detail::register_frame_writes_vfs());
  TempDir dir("halvo-frame-writes");
  std::ofstream(dir / "plain.db").put('\0');
  std::ofstream(dir / "layered.db").put('\0');
  const auto plain = run(sqlite3_vfs_find(nullptr), (dir / "plain.db-wal").string(), GetParam().calls);
  const auto layered = run(sqlite3_vfs_find(detail::kFrameWritesVfs), (dir / "layered.db-wal").string(),
                           GetParam().calls);
  EXPECT_EQ(layered, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FrameWritesSequence,
    ::testing::Values(
        SequenceCase{"HeaderThenItsPage", {write(32, 24, 'h'), write(56, 40, 'p'), size()}},
        SequenceCase{"FramesInARow",
                     {write(0, 32, 'w'), write(32, 24, 'a'), write(56, 8, 'A'), write(64, 24, 'b'),
                      write(88, 8, 'B'), read(0, 96)}},
        SequenceCase{"HeaderThenAReadOfIt", {write(0, 24, 'h'), read(0, 24), read(8, 30)}},
        SequenceCase{"HeaderThenTheSize", {write(10, 24, 'h'), size()}},
        SequenceCase{"HeaderThenAWriteElsewhere", {write(0, 24, 'h'), write(100, 8, 'x'), write(30, 8, 'y')}},
        SequenceCase{"HeaderThenAWriteOverIt", {write(0, 24, 'h'), write(4, 8, 'x')}},
        SequenceCase{"TwoHeaders", {write(0, 24, 'h'), write(24, 24, 'i'), size()}},
        SequenceCase{"HeaderThenSync", {write(0, 24, 'h'), sync(), size()}},
        SequenceCase{"HeaderThenATruncationBelowIt", {write(0, 8, 'a'), write(8, 24, 'h'), truncate(4)}},
        SequenceCase{"HeaderThenATruncationAboveIt", {write(0, 24, 'h'), truncate(40), size()}},
        SequenceCase{"HeaderThenTheClose", {write(0, 8, 'a'), write(8, 24, 'h')}}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer through the layer and a plain reader of the same file: every commit the writer made is
// in the log where a connection without the layer reads it, in FULL mode too (which syncs and
// pads the log mid-commit), and the file is whole.
TEST(FrameWrites, APlainConnectionReadsEveryCommitFromTheLog) {
  ASSERT_TRUE(detail::register_frame_writes_vfs());
  for (const char* synchronous : {"NORMAL", "FULL"}) {
    SCOPED_TRACE(synchronous);
    TempDir dir("halvo-frame-writes");
    const std::string file = (dir / "library.db").string();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              detail::kFrameWritesVfs),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> writer_owner(writer, &sqlite3_close);
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; ") +
                              "PRAGMA synchronous=" + synchronous + "; CREATE TABLE t (n INTEGER, x BLOB);" +
                              "CREATE INDEX t_x ON t (x);";
    ASSERT_EQ(sqlite3_exec(writer, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Rows from a few bytes to several pages, one commit each, so frames of every kind follow.
    for (int i = 1; i <= 120; ++i) {
      const std::string insert = "INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(" +
                                 std::to_string((i * 997) % 9000 + 1) + "))";
      ASSERT_EQ(sqlite3_exec(writer, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << i;
    }
    ASSERT_GT(std::filesystem::file_size(file + "-wal"), 120u * 4096);

    RawDb reader(file);
    EXPECT_EQ(reader.value("SELECT count(*), sum(n), sum(length(x)) FROM t"),
              "120|7260|" + std::to_string([] {
                long total = 0;
                for (int i = 1; i <= 120; ++i) total += (i * 997) % 9000 + 1;
                return total;
              }()));
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace halvo::cache::testing
