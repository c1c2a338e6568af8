#pragma once

// The one shared application state. Every command handler and background task reaches it
// through a shared handle (`StatePtr`); it is created at start-up and lives as long as the
// process. Each part sits behind a lock of its own; take one at a time, for one short step, and
// never hold one across a request to the server (copy the client out first). Where two must be
// held, the order is cache, then player; sign-in alone holds cache, client and data folder
// together, in that order. The state owns the background sync loop's threads and joins them
// before it goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "audio/player.h"
#include "cache/cache.h"
#include "platform/mpris.h"
#include "state/events.h"
#include "state/locked.h"
#include "state/play_log.h"
#include "state/runtime.h"
#include "state/tag_edits.h"
#include "subsonic/client.h"
#include "util/result.h"
#include "util/thread_set.h"

namespace halvo::state {

inline constexpr const char* kNotConnected = "Not connected";
inline constexpr const char* kCacheNotInitialized = "Cache not initialized";
inline constexpr const char* kAppDirNotInitialized = "App dir not initialized";
// The answer of work begun for an account after another account signed in.
inline constexpr const char* kAccountChanged = "Another account signed in meanwhile";

// What work begun for the signed-in account carries: the number of that sign-in (see
// AppState::account_epoch) and the client, whose credentials are that account's.
struct Session {
  uint64_t epoch = 0;
  subsonic::SubsonicClient client;
};

// What a sign-in changed.
struct SignInChange {
  // Another account (or another library folder) than the one installed before, or the first.
  bool switched = false;
  // The folder of the account signed in before; none at the first sign-in.
  std::optional<std::filesystem::path> previous;
  Session session;
};

class AppState {
 public:
  explicit AppState(std::shared_ptr<Runtime> runtime);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The open library cache; empty until `connect`. Replaced (the old one closed under this
  // lock) by each successful `connect`, never emptied.
  Locked<std::unique_ptr<cache::Cache>> cache;
  // The server client; empty until `connect`. Taken only to copy the client out.
  Locked<std::optional<subsonic::SubsonicClient>> client;
  // The one audio player, created with the state (it starts without an output device when none
  // opens) and never replaced.
  Locked<std::unique_ptr<audio::AudioPlayer>> player;
  // The desktop's media controls: filled once at start-up, or never when there is no session
  // bus. Never taken while the player lock is held.
  Locked<std::unique_ptr<platform::MediaControls>> media_controls;
  // The signed-in account's folder (its library and its covers): the data folder itself for the
  // account whose library it holds, `accounts/<id>` in it for the others; empty until `connect`.
  Locked<std::optional<std::filesystem::path>> app_dir;
  // The turns of the tag-changing commands and the stamps that the playlist mirror respects.
  TagEdits tag_edits;
  // The plays written into the play history, and those kept until their library takes them.
  PlayLog plays;

  // Whether the background library sync loop runs. Set by the sync's start, cleared by
  // `connect` when it stops the running loop.
  std::atomic<bool> sync_running{false};
  // Run number of the background loop: each started loop takes a fresh value, and a loop whose
  // number is no longer current must stop. This, not only the flag (which the next loop sets
  // again at once), is what stops a replaced loop.
  std::atomic<uint64_t> sync_generation{0};

  // Number of the signed-in account: each sign-in to another account (another account folder)
  // than the installed one takes a new number. Work begun for an account goes on only while its
  // number is current, so that nothing of one account is written into another's library or sent
  // with another's credentials. It changes together with the client (under the client lock), the
  // cache (under the cache lock) and the folder (under its lock): a check under one of these locks
  // sees that part and the number of the same sign-in.
  std::atomic<uint64_t> account_epoch{0};

  // The play queues of the accounts signed out of during this run, by account folder. Only
  // `connect` reaches them, with connect_mutex held.
  std::map<std::string, audio::PlayQueue> parked_queues;

  // A copy of the installed client, or "Not connected".
  Result<subsonic::SubsonicClient> copy_client() const;
  // The installed client with the number of its sign-in, or "Not connected".
  Result<Session> copy_session() const;
  // Whether the sign-in numbered `epoch` is still the installed one.
  bool is_current(uint64_t epoch) const { return account_epoch.load() == epoch; }

  // Installs a sign-in's client, cache and account folder, all three at once, closing the cache
  // before. A folder other than the installed one takes a new account number.
  SignInChange install_sign_in(subsonic::SubsonicClient new_client,
                               std::unique_ptr<cache::Cache> new_cache,
                               std::filesystem::path folder);

  // The signed-in account's folder, or "App dir not initialized".
  Result<std::filesystem::path> copy_app_dir() const;

  // Runs `step(Cache&)` with the cache lock held; `step` answers a Result. Without an open
  // cache the answer is "Cache not initialized" and `step` does not run.
  template <class F>
  auto with_cache(F&& step) -> std::invoke_result_t<F&, cache::Cache&> {
    using R = std::invoke_result_t<F&, cache::Cache&>;
    return cache.with([&](std::unique_ptr<cache::Cache>& c) -> R {
      if (!c) return fail(kCacheNotInitialized);
      return step(*c);
    });
  }

  // with_cache for work begun under the sign-in numbered `epoch`: once another account has
  // signed in the answer is "Another account signed in meanwhile" and `step` does not run.
  template <class F>
  auto with_account_cache(uint64_t epoch, F&& step) -> std::invoke_result_t<F&, cache::Cache&> {
    using R = std::invoke_result_t<F&, cache::Cache&>;
    return cache.with([&](std::unique_ptr<cache::Cache>& c) -> R {
      if (!is_current(epoch)) return fail(kAccountChanged);
      if (!c) return fail(kCacheNotInitialized);
      return step(*c);
    });
  }

  // Sends an event to the page; dropped when no sink is set. Any thread.
  void emit(const std::string& event, const std::string& payload) const;
  void set_event_sink(EventSink sink);

  // The shared task runtime (commands, media-key steps, one-off background tasks).
  Runtime& runtime() const { return *runtime_; }

  // --- background sync run control ---

  // Starts a new run: sets `sync_running` and takes a fresh run number. Answers none when the
  // flag was already set (a loop is running and this start must not add a second one).
  std::optional<uint64_t> begin_sync_run();
  // True while `sync_running` is set and `run` is still the current run number.
  bool sync_should_continue(uint64_t run) const;
  // Stops the running loop: clears the flag, retires the current run number and wakes a loop
  // that is waiting in sync_wait.
  void stop_sync();
  // Starts `loop(run)` as a new run (see begin_sync_run) on a thread that this state owns, and
  // answers true; answers false and starts nothing when a loop already runs or end_sync() has
  // been called. The loop is handed this state by reference, never a share of it: the state
  // outlives the thread, since it joins it before it goes.
  bool start_sync_loop(std::function<void(AppState& state, uint64_t run)> loop);
  // Stops the loop, refuses later starts, and waits until every loop thread has ended, the ones
  // that a newer run replaced included.
  void end_sync();
  // Loop threads that have not ended yet, the replaced ones that still finish a step included.
  std::size_t sync_threads() const;
  // Waits `duration`, or less when the run is stopped meanwhile; answers
  // sync_should_continue(run) afterwards.
  bool sync_wait(uint64_t run, std::chrono::steady_clock::duration duration);

  // Held by `connect` from stopping the old loop to starting the new one, so that overlapping
  // sign-ins install one consistent set of client, cache and folder and leave one loop.
  std::mutex connect_mutex;

 private:
  std::shared_ptr<Runtime> runtime_;
  Locked<EventSink> sink_;
  mutable std::mutex sync_wait_mutex_;
  std::condition_variable sync_wake_;
  std::mutex sync_start_mutex_;
  bool sync_ended_ = false;  // under sync_start_mutex_
  util::ThreadSet sync_loops_;
};

using StatePtr = std::shared_ptr<AppState>;

}  // namespace halvo::state
