/*
 * Runs the library sync as an endless loop on one thread, with each cycle choosing between a full
 * and an incremental walk, then mirroring the playlists, folding the cache log and pausing. The
 * choice rests on the track count and on a timestamp in the cache that is renewed only after a
 * completed full walk. Each loop belongs to a run number, and pauses and walks report back when
 * that run is no longer current, at which point the loop returns.
 */
#include "sync/background.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "sync/playlists.h"
#include "sync/status.h"
#include "sync/walks.h"
#include "util/log.h"

namespace halvo::sync {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCycleDelay = 10s;
constexpr auto kCyclePause = 900s;

}  // namespace

// Checks the characters itself and leaves the range to from_chars: "+5" gives 5, "-5" gives -5,
// while "", "-", "5 " and a number beyond 64 bits give nothing.
std::optional<int64_t> parse_recorded_time(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not a "+".
  std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool needs_full_sync(state::AppState& state, int64_t now_unix_secs) {
  return state.cache.with([&](std::unique_ptr<cache::Cache>& cache) {
    // With no cache open there is nowhere to store a full walk, so this answers no before anything
    // is read.
    if (!cache) return false;
    auto tracks = cache->track_count();
    if (!tracks || *tracks == 0) return true;
    auto recorded = cache->get_sync_meta(kLastFullSyncKey);
    if (!recorded || !*recorded) return true;
    auto at = parse_recorded_time(**recorded);
    if (!at) return true;
    int64_t age = 0;
    // A difference beyond the 64-bit range is older than any interval; a time ahead of the
    // clock counts as recent.
    if (__builtin_sub_overflow(now_unix_secs, *at, &age)) return *at < 0;
    // The limit itself counts as due: a walk recorded at 1000 is due at 22600 (age 21600) but not
    // at 22599. A time ahead of the clock gives a negative age and so is not due.
    return age >= kFullSyncInterval;
  });
}

void mark_full_sync_done(state::AppState& state, int64_t now_unix_secs,
                         const std::function<bool()>& should_continue) {
  state.cache.with([&](std::unique_ptr<cache::Cache>& cache) {
    // The run is checked inside the cache access, right before the write, and not before waiting
    // for it, so a run replaced during that wait records nothing. An empty should_continue skips
    // the check.
    if (!cache || (should_continue && !should_continue())) return;
    (void)cache->set_sync_meta(kLastFullSyncKey, std::to_string(now_unix_secs));
  });
}

void background_sync(state::AppState& state, uint64_t run, const Timing& timing) {
  auto log = halvo::log::get("halvo_lib::sync");
  auto should_continue = [&] { return state.sync_should_continue(run); };
  // The observer is told the nominal length, while the wait uses the scaled one; a negative scale
  // counts as 0. False means the run was stopped, and each caller in the loop then returns.
  auto pause = [&](std::chrono::milliseconds nominal) {
    if (timing.on_pause) timing.on_pause(nominal);
    auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        nominal * std::max(timing.pause_scale, 0.0));
    return state.sync_wait(run, scaled);
  };
  auto send = [&](const SyncStatus& status) { state.emit(kSyncStatusEvent, to_json(status)); };
  WalkHooks hooks{send, should_continue, pause};

  if (!pause(kFirstCycleDelay)) return;
  for (;;) {
    if (!should_continue()) return;
    if (needs_full_sync(state, timing.now_unix_secs())) {
      log->info("[sync] starting full background sync");
      send({true, 0.0f, "Starting full sync…"});
      auto outcome = full_sync(state, hooks);
      // A stopped run leaves without the closing status, which would otherwise show the sync as
      // finished while a newer run may be reporting its own progress.
      if (outcome.end == WalkEnd::Stopped || !should_continue()) return;
      if (outcome.end == WalkEnd::Completed) {
        log->info("[sync] full sync complete: {} artists, {} albums, {} tracks",
                  outcome.counts.artists, outcome.counts.albums, outcome.counts.tracks);
        // The clock is read again, so the interval counts from the end of the walk and not its
        // start. A failed walk records nothing, so a full walk that was due stays due in the next
        // cycle.
        mark_full_sync_done(state, timing.now_unix_secs(), should_continue);
      } else {
        log->warn("[sync] full sync failed: {}", outcome.error);
      }
    } else {
      log->info("[sync] starting incremental sync");
      send({true, 0.0f, "Checking for new music…"});
      auto outcome = incremental_sync(state, hooks);
      if (outcome.end == WalkEnd::Stopped || !should_continue()) return;
      if (outcome.end == WalkEnd::Failed) {
        log->warn("[sync] incremental sync failed: {}", outcome.error);
      } else if (outcome.counts > 0) {
        log->info("[sync] incremental sync added {} new albums", outcome.counts);
      } else {
        log->debug("[sync] incremental sync: nothing new");
      }
    }
    // Sent after a failed walk as well, so the display does not stay in its running state through
    // the long pause.
    send({false, 1.0f, ""});

    // Three outcomes are told apart: an error, which is logged and does not end the loop; an empty
    // value, when the run was stopped; and the number of playlists.
    auto playlists = sync_playlists(state, should_continue);
    if (playlists && !*playlists) return;  // replaced during the mirror
    if (playlists) {
      log->debug("[playlists] synced {} playlists", **playlists);
    } else {
      log->warn("[playlists] sync failed: {}", playlists.error());
    }
    fold_cache_log(state);
    if (!pause(kCyclePause)) return;
  }
}

void start_background_sync(state::AppState& state) {
  // Starts nothing when a concurrent `connect` started the loop that runs.
  state.start_sync_loop(
      [](state::AppState& owner, uint64_t run) { background_sync(owner, run, Timing{}); });
}

}  // namespace halvo::sync
