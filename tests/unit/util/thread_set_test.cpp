// The owner of every thread: each thread it starts has ended before join_all() or the destructor
// returns, whoever calls them, however many at once, and whenever the thread was started.

#include "util/thread_set.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "eventually.h"

namespace halvo::util {
namespace {

using namespace std::chrono_literals;

// Deadlock guard only: a set that never returns from a stop turns into a failure here.
constexpr auto kHangLimit = std::chrono::seconds(60);
// Time for the stopping threads to reach their wait before the threads they wait for may end;
// on a slower machine a broken set may pass unnoticed, a sound one never fails.
constexpr auto kHeadStart = 30ms;

// Threads wait here until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct StopCase {
  const char* name;
  // Stops `set`; may end it.
  std::function<void(std::unique_ptr<ThreadSet>&)> stop;
};

class ThreadSetStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ThreadSetStop, WaitsForEveryThreadAndCountsOnlyTheRunningOnes) {
  auto set = std::make_unique<ThreadSet>();
  Gate gate;
  constexpr int kThreads = 8;
  std::atomic<int> ended = 0;
  for (int i = 0; i < kThreads; ++i) {
    set->start([&] {
      gate.wait();
      ++ended;
    });
  }
  EXPECT_EQ(set->running(), size_t{kThreads});

  std::thread opener([&] {
    std::this_thread::sleep_for(kHeadStart);
    gate.open();
  });
  GetParam().stop(set);
  EXPECT_EQ(ended.load(), kThreads);
  if (set) {
    EXPECT_EQ(set->running(), 0u);
  }
  opener.join();
}

TEST_P(ThreadSetStop, JoinsTheThreadsThatItsThreadsStartMeanwhile) {
  // Each thread starts the next before it ends: the stop meets a set that keeps refilling.
  auto set = std::make_unique<ThreadSet>();
  ThreadSet* const links = set.get();  // still there while its destructor runs
  constexpr int kChain = 20;
  std::atomic<int> ended = 0;
  std::function<void(int)> start_link = [&](int link) {
    links->start([&, link] {
      std::this_thread::sleep_for(1ms);
      if (link + 1 < kChain) start_link(link + 1);
      ++ended;
    });
  };
  start_link(0);
  GetParam().stop(set);
  EXPECT_EQ(ended.load(), kChain);
}

INSTANTIATE_TEST_SUITE_P(Stops, ThreadSetStop,
                         ::testing::Values(StopCase{"JoinAll", [](auto& set) { set->join_all(); }},
                                           StopCase{"Destructor", [](auto& set) { set.reset(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadSet, TakesNewThreadsAfterAStopAndJoinsThemAtTheNext) {
  std::atomic<int> ended = 0;
  {
    ThreadSet set;
    set.start([&] { ++ended; });
    set.join_all();
    EXPECT_EQ(ended.load(), 1);
    Gate gate;
    set.start([&] {
      gate.wait();
      ++ended;
    });
    EXPECT_EQ(set.running(), 1u);
    gate.open();
    ASSERT_TRUE(halvo::testing::eventually([&] { return set.running() == 0; }));
    set.start([&] { ++ended; });
  }
  EXPECT_EQ(ended.load(), 3);
}

TEST(ThreadSet, EveryOneOfSeveralStopsAtOnceWaitsForEveryThread) {
  ThreadSet set;
  Gate gate;
  std::atomic<bool> ended = false;
  set.start([&] {
    gate.wait();
    ended = true;
  });
  set.start([&] { gate.wait(); });

  constexpr int kStoppers = 4;
  std::vector<std::future<bool>> saw_the_end;
  for (int i = 0; i < kStoppers; ++i) {
    saw_the_end.push_back(std::async(std::launch::async, [&] {
      set.join_all();
      return ended.load();
    }));
  }
  std::this_thread::sleep_for(kHeadStart);
  gate.open();
  for (auto& saw : saw_the_end) {
    ASSERT_EQ(saw.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_TRUE(saw.get()) << "a stop returned while a thread still ran";
  }
}

TEST(ThreadSet, EndedOnOneOfItsOwnThreadsWaitsForTheOthersAndLeavesThatOneToEnd) {
  // The set's last owner lets go on one of the set's threads, as a worker does that drops the
  // last share of the runtime it belongs to.
  auto owner = std::make_shared<ThreadSet>();
  auto other = std::make_shared<Gate>();
  auto go = std::make_shared<Gate>();
  auto other_ended = std::make_shared<std::atomic<bool>>(false);
  auto ended_at_destruction = std::make_shared<std::promise<bool>>();
  auto result = ended_at_destruction->get_future();

  owner->start([other, other_ended] {
    other->wait();
    *other_ended = true;
  });
  owner->start([owner, go, other_ended, ended_at_destruction]() mutable {
    go->wait();
    owner.reset();
    ended_at_destruction->set_value(other_ended->load());
  });
  owner.reset();
  go->open();
  std::this_thread::sleep_for(kHeadStart);
  other->open();
  ASSERT_EQ(result.wait_for(kHangLimit), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(ThreadSet, TwoOfItsOwnThreadsStoppingAtOnceDoNotWaitForEachOther) {
  ThreadSet set;
  Gate go;
  std::atomic<int> stopped = 0;
  for (int i = 0; i < 2; ++i) {
    set.start([&] {
      go.wait();
      set.join_all();
      ++stopped;
    });
  }
  go.open();
  EXPECT_TRUE(halvo::testing::eventually([&] { return stopped == 2; }, kHangLimit));
}

// Every thread the process starts from here on asks for more stack than there is address
// space, so that starting one fails; the default comes back at the end of the scope.
class NoThreadCanStart {
 public:
  NoThreadCanStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoThreadCanStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoThreadCanStart(const NoThreadCanStart&) = delete;
  NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

 private:
  pthread_attr_t saved_;
};

TEST(ThreadSet, AStartThatFailsThrowsAndLeavesTheSetAsItWas) {
  ThreadSet set;
  Gate gate;
  std::atomic<int> ran = 0;
  set.start([&] {
    gate.wait();
    ++ran;
  });
  {
    NoThreadCanStart no_threads;
    EXPECT_THROW(set.start([&] { ++ran; }), std::system_error);
  }
  EXPECT_EQ(set.running(), 1u);
  gate.open();
  set.start([&] { ++ran; });
  set.join_all();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(set.running(), 0u);
}

}  // namespace
}  // namespace halvo::util
