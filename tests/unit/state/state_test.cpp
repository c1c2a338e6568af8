/*
 * Covers the shared application state: the error texts before anything is set, a lock after an
 * exception, and the life of sync runs. begin_sync_run() hands out a value for the run, which the
 * loop passes to sync_should_continue() and sync_wait() until stop_sync() ends it.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

using halvo::state::AppState;

std::shared_ptr<AppState> fresh_state() {
  return std::make_shared<AppState>(std::make_shared<halvo::state::Runtime>());
}

TEST(AppState, GuardsAnswerTheirTextsBeforeConnect) {
  auto state = fresh_state();
  auto client = state->copy_client();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "Not connected");
  // Shows that the callback is not entered at all when there is no cache to pass.
  bool ran = false;
  auto cached = state->with_cache([&](halvo::cache::Cache&) -> halvo::Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(cached.has_value());
  EXPECT_EQ(cached.error(), "Cache not initialized");
  EXPECT_FALSE(ran);
  auto dir = state->copy_app_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "App dir not initialized");
  EXPECT_FALSE(state->sync_running.load());
}

TEST(AppState, ALockStaysUsableAfterAStepThrows) {
  auto state = fresh_state();
  EXPECT_THROW(state->app_dir.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Would hang if the exception had left the lock held.
  state->app_dir.with([](auto& dir) { dir = "/data/halvo"; });
  EXPECT_EQ(*state->copy_app_dir(), "/data/halvo");
}

TEST(SyncRuns, AStoppedRunStaysStoppedWhenTheNextStarts) {
  auto state = fresh_state();
  auto first = state->begin_sync_run();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(state->sync_should_continue(*first));
  // A second start while one runs adds no loop.
  EXPECT_FALSE(state->begin_sync_run().has_value());
  EXPECT_TRUE(state->sync_should_continue(*first));

  // Stop and restart follow directly, as when the first loop is busy and misses the moment in
  // which the flag is off.
  state->stop_sync();
  EXPECT_FALSE(state->sync_should_continue(*first));
  auto second = state->begin_sync_run();
  ASSERT_TRUE(second.has_value());
  // The flag is set again, yet the first run must not go on.
  EXPECT_TRUE(state->sync_running.load());
  EXPECT_FALSE(state->sync_should_continue(*first));
  EXPECT_TRUE(state->sync_should_continue(*second));
}

TEST(SyncRuns, StopWakesAWaitingLoop) {
  auto state = fresh_state();
  auto run = *state->begin_sync_run();
  // The wait is an hour long, so a return within 60 seconds has to come from stop_sync(), even if
  // the stop arrives before the wait begins.
  auto waited =
      std::async(std::launch::async, [&] { return state->sync_wait(run, std::chrono::hours(1)); });
  state->stop_sync();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  // True means that the time ran out while the run was still current, here after a wait of zero.
  EXPECT_TRUE(state->sync_wait(*state->begin_sync_run(), std::chrono::milliseconds(0)));
}

}  // namespace
