#pragma once

#include <mutex>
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
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }
  template <class F>
  decltype(auto) with(F&& step) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace halvo::state
