#pragma once

// Copies the write-ahead log back into the database file on a thread of its own.
//
// SQLite's own automatic checkpoint runs inside the commit that fills the log: that commit copies
// every page the log holds into the database file and waits for both files to reach the disk.
// At a million tracks that was half of a writer's time. Here a commit that finds the log past
// `kBackgroundFrames` only wakes the checkpoint thread, which copies the log through a connection
// of its own while the writer goes on (a passive checkpoint neither blocks nor waits for the
// writer). Should the thread fall behind, a commit that finds the log past `kInlineFrames` copies
// it itself, as SQLite would have, so the log stays bounded either way.

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace halvo::cache::detail {

class Checkpointer {
 public:
  static constexpr int kBackgroundFrames = 4096;  // 16 MiB of 4 KiB pages
  static constexpr int kInlineFrames = 65536;     // 256 MiB

  // Watches the commits of `writer`, a connection in write-ahead-log mode on a database file.
  // The thread and its connection start at the first commit that needs them.
  explicit Checkpointer(sqlite3* writer, int background_frames = kBackgroundFrames,
                        int inline_frames = kInlineFrames);
  // Stops and joins the thread after its current checkpoint, closes its connection, and leaves
  // `writer` without the commit hook (close the writer after this).
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Copies the whole log into the database file and cuts the log file to nothing, through
  // `writer` on the calling thread; call it between the writer's transactions. A copy of the
  // thread's that is under way ends first. Answers SQLite's result code (SQLITE_BUSY when another
  // connection still reads from the log).
  int fold();

  // For tests: checkpoints the thread completed; whether it has nothing to do (every commit
  // that woke it came before its last copy began).
  int completed() const;
  bool idle() const;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  void wake();
  void run();

  sqlite3* writer_;
  const std::string file_;
  const int background_frames_;
  const int inline_frames_;
  mutable std::mutex mutex_;
  std::condition_variable wanted_cv_;
  std::condition_variable copied_cv_;
  bool wanted_ = false;
  bool stopping_ = false;
  bool copying_ = false;
  bool failed_ = false;  // the thread's connection could not open: commits checkpoint inline
  int completed_ = 0;
  std::thread thread_;
};

}  // namespace halvo::cache::detail
