#pragma once

// Threads that end by themselves, each owned until it has been joined. A thread that has ended
// is joined when the next one starts; join_all() (and the destructor) waits for the rest.

#include <condition_variable>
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
  // can be started; the set is then as it was. An exception that escapes `body` ends the
  // program, as with std::thread: a body catches what it may throw.
  void start(std::function<void()> body);

  // Waits until every thread started so far has ended, the ones they start meanwhile included;
  // called from several threads at once, each call waits for all of them. Called on one of the
  // set's own threads (its last owner let go there), it waits for the others and leaves the
  // calling thread, which cannot wait for itself, to end on its own.
  void join_all();

  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct Entry;
  void join_ended_locked();

  mutable std::mutex mutex_;
  std::condition_variable joined_;  // a stop has joined a thread
  std::list<std::shared_ptr<Entry>> entries_;
};

}  // namespace halvo::util
