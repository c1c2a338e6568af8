#include "sync/timing.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace halvo::sync {
namespace {

std::mutex g_mutex;
std::condition_variable g_loops_changed;
Timing g_timing;
bool g_timing_set = false;
int g_live_loops = 0;

}  // namespace

int64_t system_now_unix_secs() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return std::max<int64_t>(secs, 0);
}

Timing default_timing() {
  std::lock_guard lock(g_mutex);
  if (g_timing_set) return g_timing;
  Timing timing;
  timing.now_unix_secs = system_now_unix_secs;
  return timing;
}

void set_default_timing(Timing timing) {
  std::lock_guard lock(g_mutex);
  if (!timing.now_unix_secs) timing.now_unix_secs = system_now_unix_secs;
  g_timing = std::move(timing);
  g_timing_set = true;
}

int live_loops() {
  std::lock_guard lock(g_mutex);
  return g_live_loops;
}

bool wait_for_no_loops(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  return g_loops_changed.wait_for(lock, timeout, [] { return g_live_loops == 0; });
}

namespace detail {

void loop_started() {
  std::lock_guard lock(g_mutex);
  ++g_live_loops;
}

void loop_ended() {
  {
    std::lock_guard lock(g_mutex);
    --g_live_loops;
  }
  g_loops_changed.notify_all();
}

}  // namespace detail
}  // namespace halvo::sync
