/*
 * Checks the choice between a full and an incremental walk, the cycles of the background loop, and
 * the starting and stopping of loops. The choice is tested by storing a time in the cache and
 * asking with a fixed clock. The loop tests run the loop on their own thread, steer it through the
 * fake server's library and request hook, and then compare status events, log lines, cache rows or
 * requests. The last tests start real loop threads and count them.
 */
#include "sync/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "eventually.h"
#include "sync/timing.h"
#include "sync_fixture.h"

namespace halvo::sync::testing {
namespace {

using namespace std::chrono_literals;

// The present time in these tests. It does not move, so a time recorded in one cycle has age 0 in
// the next.
constexpr int64_t kNow = 1'000'000'000;

// --------------------------------------------------------------------- full or incremental

struct DecisionCase {
  const char* name;
  bool tracks;
  // Stored as it stands. nullopt writes no row, while an empty string writes a row with an empty
  // value; each has its own case.
  std::optional<std::string> recorded;
  bool full;
};
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class FullSyncDecision : public SyncTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(FullSyncDecision, FollowsTracksAndTheRecordedTime) {
  const auto& c = GetParam();
  auto prepared = with_cache([&](cache::Cache& cache) -> Status {
    if (c.tracks) {
      // One track is enough for the cache to count as filled. Without it a full walk is due even
      // with a record only 10 s old.
      if (auto done = cache.upsert_track(subsonic::Song{"t1", "Song"}); !done) return done;
    }
    if (c.recorded) return cache.set_sync_meta(kLastFullSyncKey, *c.recorded);
    return {};
  });
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(needs_full_sync(*state_, kNow), c.full);
}

std::string ago(int64_t secs) { return std::to_string(kNow - secs); }

// The limit of 21,600 s counts as reached at exactly that age; 21,599 stays incremental. A time
// ahead of the clock has a negative age and is not old. Text that is no signed 64-bit number
// counts as no record. The smallest such number does parse, but kNow minus it is beyond the 64-bit
// range, and a full walk is still expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullSyncDecision,
    ::testing::Values(DecisionCase{"no_tracks_recent_record", false, ago(10), true},
                      DecisionCase{"no_record", true, std::nullopt, true},
                      DecisionCase{"just_under_six_hours", true, ago(21'599), false},
                      DecisionCase{"six_hours", true, ago(21'600), true},
                      DecisionCase{"in_the_future", true, ago(-5'000), false},
                      DecisionCase{"plus_sign", true, "+" + ago(10), false},
                      DecisionCase{"empty", true, "", true}, DecisionCase{"blank", true, " ", true},
                      DecisionCase{"lone_sign", true, "-", true},
                      DecisionCase{"letters", true, "yesterday", true},
                      DecisionCase{"out_of_range", true, "99999999999999999999", true},
                      DecisionCase{"most_negative", true, "-9223372036854775808", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing cache differs from one without tracks: there is nothing to fill, so no full walk is
// due.
TEST_F(SyncTest, NoCacheMeansNoFullWalkAndNothingRecorded) {
  state_->cache.with([](auto& c) { c.reset(); });
  EXPECT_FALSE(needs_full_sync(*state_, kNow));
  mark_full_sync_done(*state_, kNow);  // does nothing, fails nothing
}

TEST_F(SyncTest, MarkRecordsTheTimeAsPlainDecimal) {
  mark_full_sync_done(*state_, kNow);
  // The key is spelled out rather than taken from the constant, so a changed key shows up here.
  EXPECT_EQ(rows("SELECT value FROM sync_meta WHERE key = 'last_full_sync'"),
            std::vector<std::string>{"1000000000"});
}

// --------------------------------------------------------------------- the loop

// Runs the loop on the test's own thread with a fixed clock and without waiting; the loop ends
// after `cycles` 900 s pauses.
class LoopTest : public SyncTest {
 protected:
  // Blocks until the loop has ended. The stop comes from inside the pause hook, at the 900 s pause
  // that closes the last wanted cycle. The 10 s wait at the start is recorded but not counted. If
  // that 900 s pause never came and the test did not stop the loop itself, this would not return.
  void run_loop(int cycles) {
    Timing timing;
    timing.now_unix_secs = [] { return kNow; };
    timing.pause_scale = 0.0;
    timing.on_pause = [this, cycles](std::chrono::milliseconds d) {
      pauses_.push_back(d.count());
      if (d == 900s && ++cycles_done_ == cycles) state_->stop_sync();
    };
    auto run = state_->begin_sync_run();
    ASSERT_TRUE(run.has_value());
    background_sync(*state_, *run, timing);
  }

  std::vector<int64_t> pauses_;
  // run_loop does not reset this count, so a test calls run_loop once.
  int cycles_done_ = 0;
};

// Builds an event line as events() returns it. Progress is text because its exact digits are
// compared. The message goes in unescaped, so it must not need JSON escapes.
std::string status(bool syncing, const char* progress, const std::string& message) {
  return std::string("sync-status ") + R"({"syncing":)" + (syncing ? "true" : "false") +
         R"(,"progress":)" + progress + R"(,"message":")" + message + R"("})";
}

// The first cycle finds no tracks and walks in full. It records kNow, so the second finds a record
// of age 0 and walks incrementally.
TEST_F(LoopTest, FullCycleThenIncrementalCycleInOrder) {
  server_.edit([](FakeLibrary& lib) { lib.playlists = {{"p1", "Mix", {"al1-t1"}}}; });
  LogCapture log("halvo_lib::sync");
  run_loop(2);

  // Progress is the share of items already done: with three artists 0, 1/3 and 2/3, in
  // single-precision digits. 1.0 comes with the closing status.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          status(true, "0.0", "Starting full sync…"),
                          status(true, "0.0", "Fetching artists…"),
                          status(true, "0.0", "Syncing: Alpha"),
                          status(true, "0.33333334", "Syncing: Beta"),
                          status(true, "0.6666667", "Syncing: Gamma"),
                          status(false, "1.0", ""),
                          status(true, "0.0", "Checking for new music…"),
                          status(true, "0.0", "Checking: Album al3"),
                          status(true, "0.33333334", "Checking: Album al2"),
                          status(true, "0.6666667", "Checking: Album al1"),
                          status(false, "1.0", ""),
                      }));
  EXPECT_EQ(pauses_.front(), 10'000);
  EXPECT_EQ(rows("SELECT value FROM sync_meta WHERE key = 'last_full_sync'"),
            std::vector<std::string>{"1000000000"});
  EXPECT_EQ(rows("SELECT id, name FROM playlists"), std::vector<std::string>{"p1|Mix"});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info [sync] starting full background sync",
                             "info [sync] full sync complete: 3 artists, 3 albums, 6 tracks",
                             "debug [playlists] synced 1 playlists",
                             "info [sync] starting incremental sync",
                             "debug [sync] incremental sync: nothing new",
                             "debug [playlists] synced 1 playlists",
                         }));
}

// A failed walk records no time, so the second cycle is a full one again. Each cycle logs three
// lines, its start and two warnings, which makes six: the playlist mirror still runs after a
// failed walk.
TEST_F(LoopTest, FailedWalksCloseTheCycleAndRecordNothing) {
  server_.edit([](FakeLibrary& lib) {
    lib.faults[{"getArtists", ""}] = Fault::HttpError;
    lib.faults[{"getPlaylists", ""}] = Fault::SubsonicError;
  });
  LogCapture log("halvo_lib::sync");
  run_loop(2);

  EXPECT_EQ(events(), (std::vector<std::string>{
                          status(true, "0.0", "Starting full sync…"),
                          status(true, "0.0", "Fetching artists…"),
                          status(false, "1.0", ""),
                          status(true, "0.0", "Starting full sync…"),
                          status(true, "0.0", "Fetching artists…"),
                          status(false, "1.0", ""),
                      }));
  EXPECT_TRUE(rows("SELECT value FROM sync_meta").empty());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "warning [sync] full sync failed: HTTP 500 Internal Server Error");
  EXPECT_EQ(lines[2], "warning [playlists] sync failed: Subsonic error 0: Injected failure");
}

TEST_F(LoopTest, IncrementalCycleReportsNewAlbumsAtInfo) {
  // A track and a record 60 s old make the first cycle incremental. No album is cached, so all
  // three on the server count as new.
  auto prepared = with_cache([](cache::Cache& c) -> Status {
    if (auto done = c.upsert_track(subsonic::Song{"x", "X"}); !done) return done;
    return c.set_sync_meta(kLastFullSyncKey, std::to_string(kNow - 60));
  });
  ASSERT_TRUE(prepared);
  LogCapture log("halvo_lib::sync");
  run_loop(1);
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info [sync] starting incremental sync");
  EXPECT_EQ(lines[1], "info [sync] incremental sync added 3 new albums");
}

TEST_F(LoopTest, StopDuringAWalkEndsTheLoopAtOnce) {
  server_.edit([](FakeLibrary& lib) { lib.playlists = {{"p1", "Mix", {}}}; });
  server_.on_request([this](const std::string& endpoint, const std::string& id) {
    // Stops while the loop waits for al2: al1 is already written, and the reply for al2 must be
    // dropped. The loop has to end without reaching its 900 s pause.
    if (endpoint == "getAlbum" && id == "al2") state_->stop_sync();
  });
  LogCapture log("halvo_lib::sync");
  run_loop(1);

  auto sent = events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), status(true, "0.0", "Syncing: Alpha"));  // no closing status
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [sync] starting full background sync"});
  EXPECT_TRUE(rows("SELECT value FROM sync_meta").empty());
  EXPECT_EQ(rows("SELECT id FROM albums"), std::vector<std::string>{"al1"});
  auto requests = server_.requests();
  EXPECT_EQ(requests.back(), "getAlbum al2");  // no further artist, album or playlist
}

TEST_F(LoopTest, ReplacedLoopWritesNothingIntoTheNewCache) {
  halvo::testing::TempDir second("halvo-sync-second");
  server_.edit([](FakeLibrary& lib) { lib.playlists = {{"p1", "Mix", {"al1-t1"}}}; });
  // A new sign-in arrives while the old loop waits for an album: it stops the old loop and
  // installs a new cache before the reply comes back.
  server_.on_request([&](const std::string& endpoint, const std::string& id) {
    if (endpoint == "getAlbum" && id == "al2") {
      state_->stop_sync();
      install_cache(second.path());
    }
  });
  run_loop(1);

  // The old loop's writes must not follow the state into the cache installed now: neither al2 nor
  // the time of a full walk may appear.
  EXPECT_EQ(rows(second.path(), "SELECT count(*) FROM albums"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows(second.path(), "SELECT count(*) FROM tracks"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows(second.path(), "SELECT count(*) FROM sync_meta"), std::vector<std::string>{"0"});
}

TEST_F(LoopTest, ReplacedLoopLeavesTheNewCachesPlaylistsAlone) {
  halvo::testing::TempDir second("halvo-sync-second");
  server_.edit([](FakeLibrary& lib) { lib.playlists = {{"p1", "Mix", {"al1-t1"}}}; });
  server_.on_request([&](const std::string& endpoint, const std::string&) {
    // The stop comes later than in the test above, when the playlist list has been read. The old
    // run must not write p1 into the new cache, and its clean-up, which knows only p1, must not
    // remove q1.
    if (endpoint != "getPlaylist") return;
    state_->stop_sync();
    install_cache(second.path());
    // The new sign-in's own mirror has already cached a playlist of its server.
    auto done = with_cache([](cache::Cache& c) { return c.upsert_playlist_row("q1", "Theirs"); });
    ASSERT_TRUE(done);
  });
  run_loop(1);

  EXPECT_EQ(rows(second.path(), "SELECT id, name FROM playlists"),
            std::vector<std::string>{"q1|Theirs"});
}

TEST_F(SyncTest, AWaitingLoopEndsAsSoonAsItIsStopped) {
  // The real timing: the loop waits 10 s before its first cycle.
  start_background_sync(*state_);
  EXPECT_EQ(state_->sync_threads(), 1u);
  state_->stop_sync();
  // The 5 s allowed here are shorter than the loop's 10 s wait, so this passes only if the stop
  // wakes the thread.
  EXPECT_TRUE(halvo::testing::eventually([&] { return state_->sync_threads() == 0; }, 5s));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(SyncTest, OverlappingStartsLeaveExactlyOneLoop) {
  // Each thread does what a sign-in does: stop the running loop, then start one.
  std::vector<std::thread> signins;
  for (int i = 0; i < 8; ++i) {
    signins.emplace_back([this] {
      state_->stop_sync();
      start_background_sync(*state_);
    });
  }
  for (auto& t : signins) t.join();
  // Every stop came before its thread's start, so the last start left a loop running; the
  // replaced loops wake and end.
  EXPECT_TRUE(state_->sync_running.load());
  // Replaced loops may still be ending when the sign-in threads are joined, so the count can start
  // above 1. Here too, 5 s is too short for a loop to sit out its wait.
  EXPECT_TRUE(halvo::testing::eventually([&] { return state_->sync_threads() == 1; }, 5s));
  EXPECT_EQ(state_->sync_threads(), 1u);
}

TEST_F(SyncTest, EndingTheStateWaitsForEveryLoopAndStartsNoMore) {
  start_background_sync(*state_);
  // The count is read at once, without polling, because end_sync must return only after the loop
  // threads are done. The end is final: a later start adds no thread and leaves sync_running
  // false.
  state_->end_sync();
  EXPECT_EQ(state_->sync_threads(), 0u);
  start_background_sync(*state_);
  EXPECT_EQ(state_->sync_threads(), 0u);
  EXPECT_FALSE(state_->sync_running.load());
}

}  // namespace
}  // namespace halvo::sync::testing
