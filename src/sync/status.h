#pragma once

// The payload of the `sync-status` event that the background sync sends while it walks the
// library, and the few helpers that build it.

#include <cstddef>
#include <functional>
#include <string>

namespace halvo::sync {

inline constexpr const char* kSyncStatusEvent = "sync-status";

struct SyncStatus {
  bool syncing = false;
  float progress = 0.0f;
  std::string message;

  bool operator==(const SyncStatus&) const = default;
};

// Where the statuses go; the background sync never learns whether one arrived.
using StatusSink = std::function<void(const SyncStatus&)>;

// {"syncing":…,"progress":…,"message":…} in that order; progress in the shortest form that reads
// back as the same 32-bit value, always with a fraction or exponent ("0.0", "0.25", "1.0"),
// and null when it is not finite.
std::string to_json(const SyncStatus& status);

// The share of a walk done before item `index` of `count`, in 32-bit arithmetic; a count below
// one counts as one.
float walk_progress(std::size_t index, std::size_t count);

}  // namespace halvo::sync
