/*
 * Holds the signed-in account's client, library cache and folder, passes events to the page, and
 * runs the sync loops. Readers get copies, so no lock is held while they work with them. A sign-in
 * replaces client, cache and folder in one nested step, locking cache, client and folder in that
 * order. A sync run is known by its number, and a loop goes on while that number is current.
 */
#include "state/state.h"

#include "cache/library_file.h"

namespace halvo::state {

AppState::AppState(std::shared_ptr<Runtime> runtime)
    : player(audio::AudioPlayer::create()), runtime_(std::move(runtime)) {}

// The loops use `this`, so they are joined before any member is destroyed.
AppState::~AppState() { end_sync(); }

Result<subsonic::SubsonicClient> AppState::copy_client() const {
  return client.with(
      [](const std::optional<subsonic::SubsonicClient>& c) -> Result<subsonic::SubsonicClient> {
        if (!c) return fail(kNotConnected);
        return *c;
      });
}

Result<Session> AppState::copy_session() const {
  return client.with([&](const std::optional<subsonic::SubsonicClient>& c) -> Result<Session> {
    if (!c) return fail(kNotConnected);
    // The epoch is read under the client lock, under which install_sign_in changes both, so the
    // pair belongs together.
    return Session{account_epoch.load(), *c};
  });
}

SignInChange AppState::install_sign_in(subsonic::SubsonicClient new_client,
                                       std::unique_ptr<cache::Cache> new_cache,
                                       std::filesystem::path folder) {
  // The client is copied here because it is moved away below; the epoch 0 is filled in there.
  SignInChange change{.session = {0, new_client}};
  // The old cache is closed under its lock, so no command ever finds a closed one installed.
  cache.with([&](std::unique_ptr<cache::Cache>& c) {
    cache::close_library(c);
    client.with([&](std::optional<subsonic::SubsonicClient>& cl) {
      app_dir.with([&](std::optional<std::filesystem::path>& dir) {
        change.previous = dir;
        // A first sign-in or another folder is a switch: epoch 4 becomes 5. The same folder again
        // keeps 4.
        change.switched = !dir || *dir != folder;
        if (change.switched) account_epoch.fetch_add(1);
        change.session.epoch = account_epoch.load();
        cl = std::move(new_client);
        dir = std::move(folder);
      });
    });
    c = std::move(new_cache);
  });
  return change;
}

Result<std::filesystem::path> AppState::copy_app_dir() const {
  return app_dir.with(
      [](const std::optional<std::filesystem::path>& dir) -> Result<std::filesystem::path> {
        if (!dir) return fail(kAppDirNotInitialized);
        return *dir;
      });
}

void AppState::emit(const std::string& event, const std::string& payload) const {
  // The sink is copied out so that a slow page never holds up another emitter.
  EventSink sink = sink_.with([](const EventSink& s) { return s; });
  if (sink) sink(event, payload);
}

void AppState::set_event_sink(EventSink sink) {
  sink_.with([&](EventSink& s) { s = std::move(sink); });
}

std::optional<uint64_t> AppState::begin_sync_run() {
  if (sync_running.exchange(true)) return std::nullopt;
  // fetch_add answers the old number, so from 6 this run is 7, the value the counter now holds.
  return sync_generation.fetch_add(1) + 1;
}

bool AppState::sync_should_continue(uint64_t run) const {
  // The flag alone is not enough: after a stop and a new start it is true again, but the old run's
  // number no longer matches.
  return sync_running.load() && sync_generation.load() == run;
}

void AppState::stop_sync() {
  {
    // Without this lock, a stop falling between a waiter's check and its sleep would go unnoticed
    // until the time ran out.
    std::lock_guard lock(sync_wait_mutex_);
    sync_running.store(false);
    sync_generation.fetch_add(1);
  }
  sync_wake_.notify_all();
}

bool AppState::sync_wait(uint64_t run, std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(sync_wait_mutex_);
  sync_wake_.wait_for(lock, duration, [&] { return !sync_should_continue(run); });
  return sync_should_continue(run);
}

bool AppState::start_sync_loop(std::function<void(AppState& state, uint64_t run)> loop) {
  std::lock_guard lock(sync_start_mutex_);
  // Checked under the lock that end_sync takes to set it, so a loop is either started before the
  // join or refused.
  if (sync_ended_) return false;
  auto run = begin_sync_run();
  if (!run) return false;
  sync_loops_.start([this, loop = std::move(loop), run = *run] { loop(*this, run); });
  return true;
}

void AppState::end_sync() {
  {
    std::lock_guard lock(sync_start_mutex_);
    sync_ended_ = true;
  }
  stop_sync();
  sync_loops_.join_all();
}

std::size_t AppState::sync_threads() const { return sync_loops_.running(); }

}  // namespace halvo::state
