#pragma once

// The background sync loop: 10 s after `connect` it walks the library (the full walk when the
// cache is empty or the last full walk is missing, unreadable or six hours old, otherwise the
// incremental walk), reports its progress with `sync-status`, mirrors the playlists, sleeps
// 900 s and starts over. A newer `connect` ends it at its next check point.

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/state.h"
#include "sync/sync.h"
#include "sync/timing.h"

namespace halvo::sync {

inline constexpr const char* kLastFullSyncKey = "last_full_sync";
inline constexpr int64_t kFullSyncInterval = 21'600;  // seconds

// The loop itself, for run number `run`, on the calling thread; returns once the run is stopped.
void background_sync(state::AppState& state, uint64_t run, const Timing& timing);

// Whether this cycle walks the whole library; every read failure says yes, no cache says no.
bool needs_full_sync(state::AppState& state, int64_t now_unix_secs);

// Records `now_unix_secs` as the end of the last full walk; a failed write is ignored. With
// `should_continue` the record is made only while it answers true.
void mark_full_sync_done(state::AppState& state, int64_t now_unix_secs,
                         const std::function<bool()>& should_continue = {});

// Reads a recorded time: an optional sign and one or more ASCII digits within the signed 64-bit
// range, nothing else.
std::optional<int64_t> parse_recorded_time(std::string_view text);

}  // namespace halvo::sync
