#pragma once

// Threads that end by themselves, each owned until it has been joined. A thread that has ended
// is joined when the next one starts; join_all() (and the destructor) waits for the rest.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace halvo::util {

class ThreadSet {
 public:
  ThreadSet() = default;
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Runs `body` on a new thread. Throws std::system_error, as std::thread does, when no thread
  // can be started.
  void start(std::function<void()> body);

  // Waits until every thread started so far has ended. Called on one of the set's own threads
  // (its last owner let go there), it waits for the others and leaves the calling thread, which
  // cannot wait for itself, to end on its own.
  void join_all();

  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct Entry;
  void join_ended_locked();

  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
};

}  // namespace halvo::util
