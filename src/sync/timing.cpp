/*
 * Reads the system clock as whole seconds, dropping the fraction and raising a negative count to
 * 0.
 */
#include "sync/timing.h"

#include <algorithm>

namespace halvo::sync {

int64_t system_now_unix_secs() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return std::max<int64_t>(secs, 0);
}

}  // namespace halvo::sync
