#include "cache/checkpoint.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "eventually.h"
#include "raw_db.h"
#include "temp_dir.h"

namespace halvo::cache::testing {
namespace {

using detail::Checkpointer;
using halvo::testing::eventually;
using halvo::testing::RawDb;

constexpr int kFrameBytes = 4096 + 24;

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = std::make_unique<RawDb>(file);
    writer->exec("PRAGMA journal_mode=WAL");
    writer->exec("PRAGMA synchronous=NORMAL");
    writer->exec("CREATE TABLE t (x BLOB)");
  }

  // `count` commits of one 4 KiB row each (two or three log frames a commit).
  void commit_rows(int count) {
    for (int i = 0; i < count; ++i) writer->exec("INSERT INTO t VALUES (randomblob(4000))");
  }

  std::uintmax_t log_bytes() const {
    return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  }

  halvo::testing::TempDir dir{"halvo-checkpoint"};
  std::filesystem::path file = dir.path() / "library.db";
  std::filesystem::path log = dir.path() / "library.db-wal";
  std::unique_ptr<RawDb> writer;
};

TEST_F(CheckpointTest, TheThreadCopiesTheLogSoItStartsOverInsteadOfGrowing) {
  {
    Checkpointer checkpointer(writer->get(), /*background_frames=*/32, /*inline_frames=*/INT_MAX);
    for (int round = 0; round < 10; ++round) {
      const int before = checkpointer.completed();
      commit_rows(50);
      ASSERT_TRUE(eventually([&] {
        return checkpointer.completed() > before && checkpointer.idle();
      })) << round;
    }
    // 500 commits wrote well over 1,000 frames; copied between rounds, the log started over
    // each time and never held much more than one round's.
    EXPECT_LT(log_bytes(), 400u * kFrameBytes);
  }
  writer.reset();
  RawDb reader(file);
  EXPECT_EQ(reader.value("SELECT count(*) FROM t"), "500");
  EXPECT_EQ(reader.value("PRAGMA integrity_check"), "ok");
}

TEST_F(CheckpointTest, ACommitCopiesTheLogItselfPastTheInlineLimit) {
  // The thread never starts here (both limits equal): the commit that reaches the limit copies
  // the log as SQLite's own automatic checkpoint would.
  Checkpointer checkpointer(writer->get(), /*background_frames=*/64, /*inline_frames=*/64);
  commit_rows(500);
  EXPECT_EQ(checkpointer.completed(), 0);
  EXPECT_LT(log_bytes(), 100u * kFrameBytes);
  EXPECT_EQ(writer->value("SELECT count(*) FROM t"), "500");
}

TEST_F(CheckpointTest, StopsWhileTheWriterKeepsTheLogBusy) {
  // Destroyed right after a wake, possibly in the middle of its copy: the join waits for it
  // and the file stays whole.
  for (int i = 0; i < 5; ++i) {
    Checkpointer checkpointer(writer->get(), 8, INT_MAX);
    commit_rows(20);
  }
  EXPECT_EQ(writer->value("SELECT count(*) FROM t"), "100");
  EXPECT_EQ(writer->value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace halvo::cache::testing
