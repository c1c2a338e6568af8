#pragma once

// How the background loop passes time. The loop reads the clock to decide between a full and an
// incremental walk and pauses between cycles and requests; tests hand it a clock of their own
// and shorten or skip the pauses.

#include <chrono>
#include <cstdint>
#include <functional>

namespace halvo::sync {

// The system clock in whole seconds since the Unix epoch, 0 before it.
int64_t system_now_unix_secs();

// The real clock and full pauses unless told otherwise.
struct Timing {
  // Whole seconds since the Unix epoch, 0 before it.
  std::function<int64_t()> now_unix_secs = system_now_unix_secs;
  // Every pause lasts its nominal length times this factor; 0 turns pauses off.
  double pause_scale = 1.0;
  // Sees each pause the loop asks for, at its nominal length, before it is taken.
  std::function<void(std::chrono::milliseconds)> on_pause;
};

}  // namespace halvo::sync
