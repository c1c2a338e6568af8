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

// One call on an open log file. A write fills `length` bytes with `fill`; a 24-byte write is a
// frame header, which ends a transaction (a commit) only when its second word is not zero.
struct Call {
  enum Kind { kWrite, kRead, kSize, kSync, kTruncate, kPeek } kind;
  sqlite3_int64 offset = 0;
  int length = 0;
  char fill = 0;
  bool commit = false;
};

constexpr int kHeader = 24;
constexpr int kPage = 40;  // a small page keeps the expected bytes short

Call write(sqlite3_int64 offset, int length, char fill) {
  return {Call::kWrite, offset, length, fill};
}
Call header(sqlite3_int64 offset) { return {Call::kWrite, offset, kHeader, 'h'}; }
Call commit_header(sqlite3_int64 offset) { return {Call::kWrite, offset, kHeader, 'c', true}; }
Call read(sqlite3_int64 offset, int length) { return {Call::kRead, offset, length}; }
Call size() { return {Call::kSize}; }
Call sync() { return {Call::kSync}; }
Call truncate(sqlite3_int64 to) { return {Call::kTruncate, to}; }
// The file as another connection's handle reads it at this point.
Call peek() { return {Call::kPeek}; }

// `count` frames of a transaction from `offset` on, the last a commit if `commit`.
std::vector<Call> frames(sqlite3_int64 offset, int count, bool commit) {
  std::vector<Call> out;
  for (int i = 0; i < count; ++i, offset += kHeader + kPage) {
    out.push_back(commit && i == count - 1 ? commit_header(offset) : header(offset));
    out.push_back(write(offset + kHeader, kPage, static_cast<char>('a' + i % 26)));
  }
  return out;
}

std::vector<Call> join(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Runs `calls` on `name` (a log file, beside an existing database file) opened through `vfs`, and
// answers what each read and size call saw, then the file's bytes after the close.
std::vector<std::string> run(sqlite3_vfs* vfs, const std::string& name,
                             const std::vector<Call>& calls) {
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
        std::string bytes(static_cast<size_t>(c.length), c.fill);
        if (c.length == kHeader && !c.commit) bytes.replace(4, 4, 4, '\0');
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
      case Call::kSync:
        rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
        break;
      case Call::kTruncate:
        rc = file->pMethods->xTruncate(file, c.offset);
        break;
      case Call::kPeek:
        seen.push_back("peek " + read_file(name));
        break;
    }
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
      seen.push_back("rc " + std::to_string(rc));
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

// What the layer keeps back must reach the file before anything could tell it was missing, and at
// the place it was meant for: every sequence leaves the same reads, sizes and bytes as SQLite's
// own file system does.
TEST_P(FrameWritesSequence, LeavesWhatPlainWritesLeave) {
  ASSERT_TRUE(detail::register_frame_writes_vfs());
  TempDir dir("halvo-frame-writes");
  std::ofstream(dir / "plain.db").put('\0');
  std::ofstream(dir / "layered.db").put('\0');
  const auto plain =
      run(sqlite3_vfs_find(nullptr), (dir / "plain.db-wal").string(), GetParam().calls);
  const auto layered = run(sqlite3_vfs_find(detail::kFrameWritesVfs),
                           (dir / "layered.db-wal").string(), GetParam().calls);
  EXPECT_EQ(layered, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FrameWritesSequence,
    ::testing::Values(
        // Before the commit's frames are published, every one of them is in the file.
        SequenceCase{"OneCommit",
                     join({{write(0, 32, 'w')}, frames(32, 5, true), {peek(), size()}})},
        SequenceCase{"TwoCommits",
                     join({frames(0, 3, true), {peek()}, frames(192, 2, true), {peek()}})},
        // The log's own header after a commit (the log starting over) is written at once.
        SequenceCase{"CommitThenTheLogStartsOver",
                     join({frames(0, 2, true), {write(0, 32, 'w'), peek()}})},
        // A padding frame after a commit, its page split by a sync: every piece is in the file.
        SequenceCase{"PaddingSplitBySync", join({frames(0, 2, true),
                                                 {commit_header(128), write(152, 10, 'p'), sync(),
                                                  write(162, 30, 'q'), peek()}})},
        // Frames held back are written before anything could tell they were missing.
        SequenceCase{"FramesThenAReadOfThem",
                     join({frames(0, 3, false), {read(0, 192), read(30, 8)}})},
        SequenceCase{"FramesThenTheSize", join({frames(10, 2, false), {size()}})},
        SequenceCase{"FramesThenSync", join({frames(0, 2, false), {sync(), peek()}})},
        SequenceCase{"FramesThenTheClose", join({frames(0, 4, false)})},
        SequenceCase{
            "FramesThenAWriteElsewhere",
            join({frames(0, 2, false), {write(500, 8, 'x'), write(30, 8, 'y'), read(0, 508)}})},
        SequenceCase{"HeaderThenAWriteOverIt", {header(0), write(4, 8, 'x')}},
        SequenceCase{"TwoHeaders", {header(0), header(24), size()}},
        SequenceCase{"FramesThenATruncationBelowThem",
                     join({frames(0, 3, false), {truncate(70), size()}})},
        SequenceCase{"FramesThenATruncationAboveThem",
                     join({frames(0, 1, false), {truncate(400), size()}})},
        // More than the layer holds back at once, then a commit.
        SequenceCase{"ALongTransaction",
                     join({frames(0, 3000, false), frames(3000 * 64, 1, true), {peek()}})}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer through the layer and a plain reader of the same file: every commit the writer made is
// in the log where a connection without the layer reads it, in FULL mode too (which syncs the log
// in the commit), after a transaction larger than the writer's page cache (whose pages SQLite
// writes to the log early and reads back), and the file is whole.
TEST(FrameWrites, APlainConnectionReadsEveryCommitFromTheLog) {
  ASSERT_TRUE(detail::register_frame_writes_vfs());
  for (const char* synchronous : {"NORMAL", "FULL"}) {
    SCOPED_TRACE(synchronous);
    TempDir dir("halvo-frame-writes");
    const std::string file = (dir / "library.db").string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              detail::kFrameWritesVfs),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> writer(raw, &sqlite3_close);
    const auto exec = [&](const std::string& sql) {
      return sqlite3_exec(writer.get(), sql.c_str(), nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(
        exec(std::string(
                 "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=") +
             synchronous + "; CREATE TABLE t (n INTEGER, x BLOB); CREATE INDEX t_x ON t (x);"),
        SQLITE_OK);
    RawDb reader(file);
    const std::string totals = "SELECT count(*), sum(n), sum(length(x)) FROM t";
    const auto writer_totals = [&] {
      sqlite3_stmt* stmt = nullptr;
      std::string out = "<no row>";
      if (sqlite3_prepare_v2(writer.get(), totals.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        out = std::to_string(sqlite3_column_int64(stmt, 0)) + "|" +
              std::to_string(sqlite3_column_int64(stmt, 1)) + "|" +
              std::to_string(sqlite3_column_int64(stmt, 2));
      }
      sqlite3_finalize(stmt);
      return out;
    };
    // Rows from a few bytes to several pages, one commit each, so frames of every kind follow.
    for (int i = 1; i <= 120; ++i) {
      ASSERT_EQ(exec("INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(" +
                     std::to_string((i * 997) % 9000 + 1) + "))"),
                SQLITE_OK)
          << i;
      if (i % 40 == 0) {
        ASSERT_EQ(reader.value(totals), writer_totals()) << i;
      }
    }
    ASSERT_EQ(exec("PRAGMA cache_size=8; BEGIN; "
                   "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
                   "INSERT INTO t SELECT 1000 + n, randomblob(300) FROM k; "
                   "UPDATE t SET x = randomblob(200) WHERE n % 7 = 0; COMMIT;"),
              SQLITE_OK);
    ASSERT_GT(std::filesystem::file_size(file + "-wal"), 400u * 4096);

    const std::string expected = writer_totals();
    EXPECT_EQ(RawDb(file).value(totals), expected);
    EXPECT_EQ(reader.value(totals), expected);
    EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace halvo::cache::testing
