#pragma once

// The task runtime that runs every command and every short background task.
//
// Commands may block: on the network, on a file, or on one of AppState's locks while another
// task holds it. A fixed pool would let a burst of such commands take every thread while the
// task they wait for sits in the queue, so this pool starts another thread whenever a task
// arrives and no thread is idle. Threads beyond the resident ones leave after a spell of
// idleness.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "util/thread_set.h"

namespace halvo::state {

class Runtime {
 public:
  struct Options {
    std::size_t resident_threads = 4;  // kept alive while idle
    std::size_t max_threads = 512;     // past this, tasks wait for a free thread
    std::chrono::milliseconds idle_exit{30'000};
  };

  Runtime();
  explicit Runtime(Options options);
  // Finishes every task already spawned, then returns. Tasks must not wait forever.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; nobody waits for it. An exception that escapes the task is
  // logged and dropped. After shutdown() the task is dropped.
  void spawn(std::function<void()> task);

  // Stops accepting tasks and waits until every spawned task has ended and every worker thread
  // has been joined.
  void shutdown();

  // Threads alive now (for tests and diagnostics).
  std::size_t thread_count() const;

  struct Pool;  // shared with the worker threads

 private:
  std::shared_ptr<Pool> pool_;
  util::ThreadSet workers_;
};

}  // namespace halvo::state
