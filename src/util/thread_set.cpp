#include "util/thread_set.h"

#include <algorithm>
#include <atomic>

namespace halvo::util {

struct ThreadSet::Entry {
  std::thread thread;
  std::thread::id id;  // the thread's, kept apart: `thread` changes while it is joined
  std::atomic<bool> ended{false};
  bool joining = false;  // under the set's mutex: one stop is joining it
};

ThreadSet::~ThreadSet() { join_all(); }

void ThreadSet::start(std::function<void()> body) {
  auto entry = std::make_shared<Entry>();
  std::lock_guard lock(mutex_);
  join_ended_locked();
  // The thread keeps its entry: the flag it sets last must outlive the set when the set is
  // ended from this very thread.
  entry->thread = std::thread([entry, body = std::move(body)]() mutable {
    body();
    body = nullptr;
    entry->ended.store(true);
  });
  entry->id = entry->thread.get_id();
  entries_.push_back(std::move(entry));
}

void ThreadSet::join_ended_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((*it)->ended.load() && !(*it)->joining) {
      (*it)->thread.join();  // returns at once: the thread has left its body
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadSet::join_all() {
  const auto self = std::this_thread::get_id();
  const auto others = [&](const std::shared_ptr<Entry>& entry) { return entry->id != self; };
  std::unique_lock lock(mutex_);
  // Called on one of the set's own threads, which cannot wait for itself: that thread ends on
  // its own, unless another stop is joining it already. Taken out first, so that two of the
  // set's threads stopping at once never wait for each other.
  auto own = std::find_if(entries_.begin(), entries_.end(),
                          [&](const auto& entry) { return entry->id == self && !entry->joining; });
  if (own != entries_.end()) {
    (*own)->thread.detach();
    entries_.erase(own);
  }
  for (;;) {
    auto free = std::find_if(entries_.begin(), entries_.end(),
                             [&](const auto& entry) { return others(entry) && !entry->joining; });
    if (free != entries_.end()) {
      auto entry = *free;
      entry->joining = true;
      lock.unlock();
      entry->thread.join();
      lock.lock();
      entries_.erase(std::find(entries_.begin(), entries_.end(), entry));
      joined_.notify_all();
      continue;
    }
    // What is left, other stops are joining: this one waits for them as well.
    if (std::none_of(entries_.begin(), entries_.end(), others)) return;
    joined_.wait(lock);
  }
}

std::size_t ThreadSet::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& entry : entries_) n += entry->ended.load() ? 0 : 1;
  return n;
}

}  // namespace halvo::util
