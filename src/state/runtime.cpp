#include "state/runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include "util/log.h"

namespace halvo::state {

struct Runtime::Pool {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_one(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::get("halvo_lib::runtime")->error("task ended by an exception: {}", e.what());
  } catch (...) {
    log::get("halvo_lib::runtime")->error("task ended by an unknown exception");
  }
}

// Each worker holds a reference to the pool: the runtime joins its workers before it goes, but a
// worker that ends the runtime itself (by dropping its last owner) runs on past it.
void worker(std::shared_ptr<Runtime::Pool> pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    if (pool->queue.empty()) {
      if (pool->stopping) break;
      ++pool->idle;
      bool woke = true;
      if (pool->threads > pool->options.resident_threads) {
        woke = pool->work_ready.wait_for(lock, pool->options.idle_exit,
                                         [&] { return !pool->queue.empty() || pool->stopping; });
      } else {
        pool->work_ready.wait(lock, [&] { return !pool->queue.empty() || pool->stopping; });
      }
      --pool->idle;
      // A surplus thread idle for too long leaves, unless others left first.
      if (!woke && pool->queue.empty() && pool->threads > pool->options.resident_threads) {
        break;
      }
      continue;
    }
    auto task = std::move(pool->queue.front());
    pool->queue.pop_front();
    lock.unlock();
    run_one(task);
    task = nullptr;  // captured state is released before the thread reports itself idle
    lock.lock();
  }
  --pool->threads;
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : pool_(std::make_shared<Pool>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  pool_->options = options;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  std::unique_lock lock(pool_->mutex);
  if (pool_->stopping) return;
  pool_->queue.push_back(std::move(task));
  // A task already waiting for a thread counts against the idle ones, so that each queued task
  // finds a thread of its own.
  if (pool_->idle >= pool_->queue.size()) {
    pool_->work_ready.notify_one();
    return;
  }
  if (pool_->threads >= pool_->options.max_threads) return;
  ++pool_->threads;
  try {
    workers_.start([pool = pool_] { worker(pool); });
  } catch (const std::system_error& e) {
    --pool_->threads;
    log::get("halvo_lib::runtime")->error("cannot start a worker thread: {}", e.what());
    if (pool_->threads == 0) {
      // Nobody would ever run the task: run it here rather than lose it.
      auto t = std::move(pool_->queue.back());
      pool_->queue.pop_back();
      lock.unlock();
      run_one(t);
    }
  }
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
  }
  pool_->work_ready.notify_all();
  workers_.join_all();
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->threads;
}

}  // namespace halvo::state
