#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace halvo::state {

// A value that is only reached with its own mutex held. The lock is released when the step
// returns or throws, and stays usable afterwards.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `step` with the value and the lock held; answers what the step answers.
  template <class F>
  decltype(auto) with(F&& step) {
    Waiting waiting(waiting_);
    std::unique_lock lock(mutex_);
    waiting.release();
    return std::forward<F>(step)(value_);
  }
  template <class F>
  decltype(auto) with(F&& step) const {
    Waiting waiting(waiting_);
    std::unique_lock lock(mutex_);
    waiting.release();
    return std::forward<F>(step)(value_);
  }

  // Runs `step` only when the lock is free at once, for a caller that must not wait; answers
  // what the step answers, or nothing when another holds the lock.
  template <class F>
  auto try_with(F&& step) -> std::optional<std::invoke_result_t<F&, T&>> {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return step(value_);
  }

  // For a caller that takes the lock for one step after another: called between two steps, it
  // waits until those who were waiting for the lock have had their turn, `at_most` at most. A
  // mutex that is let go goes to whoever asks first, which is most often the one who let it go.
  void let_waiters_in(std::chrono::milliseconds at_most) const {
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (waiting_.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  // Counts a caller as waiting until it holds the lock (or leaves by an exception).
  class Waiting {
   public:
    explicit Waiting(std::atomic<int>& count) : count_(&count) { count_->fetch_add(1); }
    ~Waiting() { release(); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    void release() {
      if (count_) count_->fetch_sub(1);
      count_ = nullptr;
    }

   private:
    std::atomic<int>* count_;
  };

  mutable std::mutex mutex_;
  mutable std::atomic<int> waiting_{0};
  T value_{};
};

}  // namespace halvo::state
