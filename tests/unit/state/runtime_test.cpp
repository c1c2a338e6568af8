/*
 * Puts the task pool in the situations where it could run out of threads or lose one: tasks
 * blocked on a lock, shutdown, an escaped exception and idle surplus threads. The pools are kept
 * small, so that growth or the loss of a worker decides whether a test passes.
 */
#include "state/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "eventually.h"
#include "state/locked.h"

namespace {

using halvo::state::Locked;
using halvo::state::Runtime;

// Deadlock guard only: a broken pool hangs, and this turns the hang into a failure.
constexpr auto kHangLimit = std::chrono::seconds(60);

// With two resident threads, the lock holder blocks one and the first waiter the other, which
// leaves none for the signal unless the pool grows.
Runtime::Options small_pool() {
  Runtime::Options o;
  o.resident_threads = 2;
  return o;
}

TEST(Runtime, TasksWaitingOnALockDoNotStarveTheHolder) {
  // One task holds a lock until a later task signals it; many tasks queue on that lock in
  // between. A pool that did not grow would give every thread to the waiters, and the signal
  // would never run.
  Runtime runtime(small_pool());
  Locked<int> counter(0);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::promise<void> holder_has_lock;

  runtime.spawn([&] {
    counter.with([&](int& n) {
      holder_has_lock.set_value();
      std::unique_lock lock(gate_mutex);
      gate.wait(lock, [&] { return open; });
      ++n;
    });
  });
  // The waiters are spawned once the lock is surely held; otherwise they could finish first and
  // nothing would queue.
  holder_has_lock.get_future().wait();
  constexpr int kWaiters = 40;
  std::promise<void> all_done;
  std::atomic<int> done = 0;
  for (int i = 0; i < kWaiters; ++i) {
    runtime.spawn([&] {
      counter.with([](int& n) { ++n; });
      // The increment yields a distinct value per task, so a single one sees 40. A second
      // set_value() would throw.
      if (++done == kWaiters) all_done.set_value();
    });
  }
  runtime.spawn([&] {
    {
      std::lock_guard lock(gate_mutex);
      open = true;
    }
    gate.notify_all();
  });
  ASSERT_EQ(all_done.get_future().wait_for(kHangLimit), std::future_status::ready);
  // 40 waiters plus the holder make 41.
  EXPECT_EQ(counter.with([](int n) { return n; }), kWaiters + 1);
}

TEST(Runtime, ShutdownFinishesSpawnedTasksThenDropsNewOnes) {
  std::atomic<int> ran = 0;
  {
    Runtime runtime(small_pool());
    for (int i = 0; i < 20; ++i) runtime.spawn([&] { ++ran; });
    runtime.shutdown();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(runtime.thread_count(), 0u);
    // A task spawned after shutdown is dropped quietly. The count is checked again after the
    // destructor, which must not run it either.
    runtime.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(Runtime, AnEscapedExceptionDoesNotEndTheWorker) {
  Runtime::Options o;
  o.resident_threads = 1;
  // With one thread as the limit, no spare worker can cover for one that is stuck or gone.
  o.max_threads = 1;
  Runtime runtime(o);
  std::promise<void> after;
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(kHangLimit), std::future_status::ready);
}

TEST(Runtime, SurplusThreadsLeaveWhenIdle) {
  Runtime::Options o;
  o.resident_threads = 1;
  o.idle_exit = std::chrono::milliseconds(1);
  Runtime runtime(o);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 4; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(m);
    // Four tasks waiting at the same time prove that the pool grew to at least four threads.
    ASSERT_TRUE(cv.wait_for(lock, kHangLimit, [&] { return started == 4; }));
    release = true;
  }
  cv.notify_all();
  // Surplus threads may already be leaving, so just the resident one can be counted on here.
  EXPECT_GE(runtime.thread_count(), 1u);
  EXPECT_TRUE(halvo::testing::eventually([&] { return runtime.thread_count() == 1; }));
}

}  // namespace
