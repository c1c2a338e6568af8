// A full walk leaves the library as the server lists it: what the server deleted goes, the
// server's ratings are taken as they are, and what a failed request or a cut-short walk did not
// see stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "raw_db.h"
#include "sync/walks.h"
#include "sync_fixture.h"

namespace halvo::sync::testing {
namespace {

using Rows = std::vector<std::string>;

// A walk of the whole library: the background loop's (pausing and stop-tested one album at a
// time) or the command's (several albums per cache batch). Answers the walk's error, "stopped",
// or "" when it completed.
struct WalkKind {
  const char* name;
  std::function<std::string(state::AppState&, std::function<bool()>)> run;
};
void PrintTo(const WalkKind& w, std::ostream* os) { *os << w.name; }

const WalkKind kBackground{"background", [](state::AppState& state, std::function<bool()> go_on) {
                             WalkHooks hooks;
                             hooks.should_continue = [go_on] { return !go_on || go_on(); };
                             hooks.pause = [](std::chrono::milliseconds) { return true; };
                             auto out = full_sync(state, hooks);
                             if (out.end == WalkEnd::Stopped) return std::string("stopped");
                             return out.error;
                           }};
const WalkKind kCommand{"command", [](state::AppState& state, std::function<bool()>) {
                          auto out = sync_library(state);
                          return out ? std::string() : out.error();
                        }};

// The cache after a complete walk of the small library, with a play and a tag of al3-t1.
class FullWalkRemovals : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    auto first = sync_library(*state_);
    ASSERT_TRUE(first) << first.error();
    auto done = with_cache([](cache::Cache& c) -> Status {
      if (auto st = c.record_play("al3-t1"); !st) return st;
      if (auto st = c.upsert_playlist_row("p1", "Rock"); !st) return st;
      return c.set_playlist_tracks_bulk("p1", {"al1-t1", "al3-t1"});
    });
    ASSERT_TRUE(done) << done.error();
  }

  // Every artist, album and track id, as "artist ar1", "album al1", "track al1-t1".
  Rows library() {
    return rows(
        "SELECT 'artist ' || id FROM artists UNION ALL SELECT 'album ' || id FROM albums "
        "UNION ALL SELECT 'track ' || id FROM tracks ORDER BY 1");
  }
  static Rows without(Rows all, const Rows& gone) {
    std::erase_if(all,
                  [&](const std::string& r) { return std::ranges::find(gone, r) != gone.end(); });
    return all;
  }
  // Every full-text index holds exactly the entries of its content rows.
  void expect_indexes_in_step() {
    halvo::testing::RawDb raw(cache_dir_ / "library.db");
    for (const std::string fts : {"tracks_fts", "albums_fts", "artists_fts"}) {
      raw.exec("INSERT INTO " + fts + "(" + fts + ", rank) VALUES('integrity-check', 1)");
    }
  }
};

class RemovalsByWalk : public FullWalkRemovals, public ::testing::WithParamInterface<WalkKind> {};

TEST_P(RemovalsByWalk, AnAlbumDeletedOnTheServerGoesWithItsTracksAndItsEmptiedArtist) {
  const Rows before = library();
  server_.edit([](FakeLibrary& lib) {
    lib.albums.erase("al3");
    lib.artists.erase(lib.artists.begin() + 1);  // Beta, whose only album it was
    lib.newest = {"al2", "al1"};
  });
  EXPECT_EQ(GetParam().run(*state_, {}), "");

  EXPECT_EQ(library(), without(before, {"artist ar2", "album al3", "track al3-t1"}));
  expect_indexes_in_step();
  auto found = with_cache([](cache::Cache& c) { return c.search_tracks("al3"); });
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  // The play history and the playlist's members, which follow the server's playlist, stay.
  EXPECT_EQ(rows("SELECT track_id FROM play_history"), Rows{"al3-t1"});
  EXPECT_EQ(rows("SELECT track_id, position FROM playlist_tracks ORDER BY position"),
            (Rows{"al1-t1|0", "al3-t1|1"}));
  auto stats = with_cache([](cache::Cache& c) {
    return c.get_stats("2000-01-01 00:00:00", "2100-01-01 00:00:00", "", "", false);
  });
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->total_tracks, 5);
  EXPECT_EQ(stats->total_albums, 2);
  EXPECT_EQ(stats->total_artists, 2);
  // The past play counts as a play of a track the cache does not hold.
  EXPECT_EQ(stats->period_plays, 1);
  EXPECT_EQ(stats->period_duration_secs, 0);
}

TEST_P(RemovalsByWalk, RatingsAreTakenAsTheServerListsThem) {
  server_.edit([](FakeLibrary& lib) {
    lib.albums["al1"].user_rating = 4;
    lib.albums["al1"].songs[0].user_rating = 5;
    lib.albums["al1"].songs[1].user_rating = 3;
  });
  ASSERT_EQ(GetParam().run(*state_, {}), "");
  const std::string ratings =
      "SELECT 'album ' || id || ' ' || ifnull(user_rating, '~') FROM albums WHERE id = 'al1' "
      "UNION ALL SELECT 'track ' || id || ' ' || ifnull(user_rating, '~') FROM tracks "
      "WHERE album_id = 'al1' ORDER BY 1";
  EXPECT_EQ(rows(ratings), (Rows{"album al1 4", "track al1-t1 5", "track al1-t2 3"}));

  // Another client clears two ratings (the server then leaves them out) and lowers one.
  server_.edit([](FakeLibrary& lib) {
    lib.albums["al1"].user_rating.reset();
    lib.albums["al1"].songs[0].user_rating.reset();
    lib.albums["al1"].songs[1].user_rating = 1;
  });
  ASSERT_EQ(GetParam().run(*state_, {}), "");
  EXPECT_EQ(rows(ratings), (Rows{"album al1 ~", "track al1-t1 ~", "track al1-t2 1"}));
}

INSTANTIATE_TEST_SUITE_P(Walks, RemovalsByWalk, ::testing::Values(kBackground, kCommand),
                         [](const auto& info) { return std::string(info.param.name); });

// The server deletes album al2 (of Alpha), track al1-t2 and artist Gamma; then, per case, a
// request fails or the walk ends early. What the walk did not see stays.
struct UnseenCase {
  const char* name;
  std::function<void(FakeLibrary&)> change;
  std::string error;  // of the walk
  Rows gone;
  bool stops_at_last_album = false;
};
void PrintTo(const UnseenCase& c, std::ostream* os) { *os << c.name; }

class UnseenStays : public FullWalkRemovals, public ::testing::WithParamInterface<UnseenCase> {};

TEST_P(UnseenStays, WhatTheWalkDidNotSeeIsKept) {
  const auto& c = GetParam();
  const Rows before = library();
  server_.edit([&](FakeLibrary& lib) {
    lib.albums.erase("al2");
    lib.artists[0].album_ids = {"al1"};
    lib.albums["al1"].songs.pop_back();
    lib.artists.pop_back();
    if (c.change) c.change(lib);
  });
  std::atomic<bool> stop{false};
  server_.on_request([&](const std::string& endpoint, const std::string& id) {
    if (endpoint == "getAlbum" && id == "al3") stop = true;
  });
  EXPECT_EQ(kBackground.run(*state_, [&] { return !c.stops_at_last_album || !stop.load(); }),
            c.error);
  EXPECT_EQ(library(), without(before, c.gone));
}

const Rows kAllDeleted = {"album al2",    "track al2-t1", "track al2-t2",
                          "track al2-t3", "track al1-t2", "artist ar3"};

INSTANTIATE_TEST_SUITE_P(
    Cases, UnseenStays,
    ::testing::Values(UnseenCase{"all_seen", {}, "", kAllDeleted},
                      // Alpha's albums are unknown: al1 and al2 stay with all their tracks.
                      UnseenCase{"artist_request_fails",
                                 [](FakeLibrary& lib) {
                                   lib.faults[{"getArtist", "ar1"}] = Fault::SubsonicError;
                                 },
                                 "",
                                 {"artist ar3"}},
                      UnseenCase{"artist_request_http_500",
                                 [](FakeLibrary& lib) {
                                   lib.faults[{"getArtist", "ar1"}] = Fault::HttpError;
                                 },
                                 "",
                                 {"artist ar3"}},
                      // al1's tracks are unknown: al1-t2 stays; al2 went from Alpha's list.
                      UnseenCase{"album_request_fails",
                                 [](FakeLibrary& lib) {
                                   lib.faults[{"getAlbum", "al1"}] = Fault::Malformed;
                                 },
                                 "",
                                 {"album al2", "track al2-t1", "track al2-t2", "track al2-t3",
                                  "artist ar3"}},
                      // Servers leave empty lists out: an artist without a list has no albums left.
                      UnseenCase{"artist_lists_no_albums",
                                 [](FakeLibrary& lib) { lib.artists[0].albums_absent = true; },
                                 "",
                                 {"album al1", "track al1-t1", "album al2", "track al2-t1",
                                  "track al2-t2", "track al2-t3", "track al1-t2", "artist ar3"}},
                      UnseenCase{"album_lists_no_tracks",
                                 [](FakeLibrary& lib) { lib.albums["al1"].songs_absent = true; },
                                 "",
                                 {"track al1-t1", "album al2", "track al2-t1", "track al2-t2",
                                  "track al2-t3", "track al1-t2", "artist ar3"}},
                      UnseenCase{"artist_list_fails",
                                 [](FakeLibrary& lib) {
                                   lib.faults[{"getArtists", ""}] = Fault::HttpError;
                                 },
                                 "HTTP 500 Internal Server Error",
                                 {}},
                      UnseenCase{"walk_stopped", {}, "stopped", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FullWalkRemovals, AFailedWriteRemovesNothing) {
  const Rows before = library();
  server_.edit([](FakeLibrary& lib) {
    lib.albums.erase("al2");
    lib.artists[0].album_ids = {"al1"};
    lib.albums["al3"].name = "Renamed";
  });
  halvo::testing::RawDb raw(cache_dir_ / "library.db");
  raw.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON albums BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto out = sync_library(*state_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Insert album error: refused");
  EXPECT_EQ(library(), before);
}

// It sees only the newest albums: what it does not see may still be on the server.
TEST_F(FullWalkRemovals, TheIncrementalWalkRemovesNothing) {
  const Rows before = library();
  server_.edit([](FakeLibrary& lib) {
    lib.albums.erase("al2");
    lib.artists[0].album_ids = {"al1"};
    lib.newest = {"al3", "al1"};
  });
  WalkHooks hooks;
  auto out = incremental_sync(*state_, hooks);
  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  EXPECT_EQ(library(), before);
}

TEST_F(FullWalkRemovals, RowsTheWalkCouldNotJudgeStay) {
  auto write = [&](const subsonic::Song& song) {
    auto done = with_cache([&](cache::Cache& c) { return c.upsert_track(song); });
    ASSERT_TRUE(done) << done.error();
  };
  subsonic::Song early{.id = "early", .title = "Early", .album_id = "gone"};
  subsonic::Song loose{.id = "loose", .title = "Loose"};  // names no album
  write(early);
  write(loose);
  auto album = with_cache([](cache::Cache& c) {
    return c.upsert_album(subsonic::Album{.id = "unowned", .name = "No artist"});
  });
  ASSERT_TRUE(album) << album.error();
  // Written while the walk goes on, by the playlist mirror or a tag command.
  server_.on_request([&](const std::string& endpoint, const std::string& id) {
    if (endpoint == "getAlbum" && id == "al3") {
      write(subsonic::Song{.id = "late", .title = "Late", .album_id = "gone"});
    }
  });
  ASSERT_EQ(kBackground.run(*state_, {}), "");
  EXPECT_EQ(rows("SELECT id FROM tracks WHERE id IN ('early', 'loose', 'late') ORDER BY id"),
            (Rows{"late", "loose"}));
  EXPECT_EQ(rows("SELECT id FROM albums WHERE id = 'unowned'"), Rows{"unowned"});
}

// Far more rows than one cache step judges: every one of them goes, and so do their play counts.
TEST_F(FullWalkRemovals, ManyRowsGoOverSeveralSteps) {
  constexpr int kGone = 4500;
  auto seeded = with_cache([](cache::Cache& c) {
    return c.write_batch([&]() -> Status {
      for (int i = 0; i < kGone; ++i) {
        subsonic::Song s{.id = "gone-" + std::to_string(i),
                         .title = "Gone",
                         .album_id = "gone",
                         .play_count = 1};
        if (auto st = c.upsert_track(s); !st) return st;
      }
      return {};
    });
  });
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_EQ(kCommand.run(*state_, {}), "");
  EXPECT_EQ(count("tracks"), 6);
  auto stats = with_cache([](cache::Cache& c) { return c.get_stats("", "", "", "", true); });
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->total_tracks, 6);
  EXPECT_EQ(stats->total_play_count, 0);
}

}  // namespace
}  // namespace halvo::sync::testing
