#pragma once

// How the background loop passes time. The loop reads the clock to decide between a full and an
// incremental walk and pauses between cycles and requests; tests and the benchmark give it a
// clock of their own and shorten or skip the pauses.

#include <chrono>
#include <cstdint>
#include <functional>

namespace halvo::sync {

struct Timing {
  // Whole seconds since the Unix epoch, 0 before it.
  std::function<int64_t()> now_unix_secs;
  // Every pause lasts its nominal length times this factor; 0 turns pauses off.
  double pause_scale = 1.0;
  // Sees each pause the loop asks for, at its nominal length, before it is taken.
  std::function<void(std::chrono::milliseconds)> on_pause;
};

// The system clock in whole seconds since the Unix epoch, 0 before it.
int64_t system_now_unix_secs();

// The timing that loops started from now on use: the system clock with full pauses unless a
// test has set another.
Timing default_timing();
void set_default_timing(Timing timing);

// Loop threads alive in this process; each loop counts itself in and out.
int live_loops();
// Waits until no loop thread is alive, or `timeout` passes; answers whether none is.
bool wait_for_no_loops(std::chrono::milliseconds timeout);

namespace detail {
void loop_started();
void loop_ended();
}  // namespace detail

}  // namespace halvo::sync
