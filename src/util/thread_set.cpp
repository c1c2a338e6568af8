#include "util/thread_set.h"

#include <atomic>
#include <vector>

namespace halvo::util {

struct ThreadSet::Entry {
  std::thread thread;
  std::atomic<bool> ended{false};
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
  entries_.push_back(std::move(entry));
}

void ThreadSet::join_ended_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((*it)->ended.load()) {
      (*it)->thread.join();  // returns at once: the thread has left its body
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadSet::join_all() {
  const auto self = std::this_thread::get_id();
  for (;;) {
    std::list<std::shared_ptr<Entry>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(entries_);
    }
    if (taken.empty()) return;
    for (auto& entry : taken) {
      if (entry->thread.get_id() == self) {
        entry->thread.detach();
      } else {
        entry->thread.join();
      }
    }
  }
}

std::size_t ThreadSet::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& entry : entries_) n += entry->ended.load() ? 0 : 1;
  return n;
}

}  // namespace halvo::util
