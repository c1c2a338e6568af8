#pragma once

// A steady clock that runs with the real one and that a test can move forward at once, so a
// test that needs time to pass on a clock advances it instead of sleeping.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace halvo::testing {

class TestClock {
 public:
  using Clock = std::chrono::steady_clock;

  void advance(Clock::duration by) { offset_->fetch_add(by.count()); }

  // The time source to hand to the code under test; it follows every later advance and may
  // outlive this object.
  std::function<Clock::time_point()> source() const {
    return [offset = offset_] { return Clock::now() + Clock::duration(offset->load()); };
  }

 private:
  std::shared_ptr<std::atomic<Clock::rep>> offset_ = std::make_shared<std::atomic<Clock::rep>>(0);
};

}  // namespace halvo::testing
