/*
 * Runs the full, the at-once and the incremental walk against the fake server and a real cache
 * file, and judges them from outside: by the end, counts and error they return, the requests the
 * server saw and the rows in the database. The paced walks get their hooks from a Recorder, which
 * keeps statuses and pauses and can ask for a stop; sync_library takes no hooks and answers with a
 * summary or an error text. A test shapes the server's library first, through the fixture's
 * constructor or server_.edit, and then starts the walk. Where a loop installs caches in folders
 * of its own, each pass closes its cache before the folder goes.
 */
#include "sync/walks.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <thread>

#include "sync_fixture.h"

namespace halvo::sync::testing {
namespace {

using std::chrono::milliseconds;

// Records what a walk reports and how it paces itself; pauses take no time.
struct Recorder {
  std::vector<SyncStatus> statuses;
  std::vector<int64_t> pauses;  // milliseconds
  // Left empty, it lets the walk run to its end. It is looked up at each question, so it may also
  // be set after hooks() was called.
  std::function<bool()> should_continue;

  // The hooks hold a pointer to this recorder, so it must outlive the walk and must not be moved
  // meanwhile.
  WalkHooks hooks() {
    WalkHooks h;
    h.status = [this](const SyncStatus& s) { statuses.push_back(s); };
    h.should_continue = [this] { return !should_continue || should_continue(); };
    // The walks carry on after a pause that returns true, so here a stop can come from
    // should_continue alone.
    h.pause = [this](milliseconds d) {
      pauses.push_back(d.count());
      return true;
    };
    return h;
  }
};

using WalkTest = SyncTest;

// Progress is the number of artists already done over all artists, so the last of three reports
// 2/3 and the walk itself never sends 1.0. Gamma has no albums but still gets its status and its
// pause.
TEST_F(WalkTest, FullWalkWritesEverythingAndReportsOncePerArtist) {
  Recorder rec;
  auto out = full_sync(*state_, rec.hooks());

  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  // Artists, albums, tracks: Alpha's 2 + 3 tracks and Beta's 1 make 6.
  EXPECT_EQ(out.counts, (FullCounts{3, 3, 6}));
  EXPECT_EQ(rec.statuses, (std::vector<SyncStatus>{{true, 0.0f, "Fetching artists…"},
                                                   {true, 0.0f, "Syncing: Alpha"},
                                                   {true, 1.0f / 3.0f, "Syncing: Beta"},
                                                   {true, 2.0f / 3.0f, "Syncing: Gamma"}}));
  // Alpha, al1, al2, Beta, al3, Gamma.
  EXPECT_EQ(rec.pauses, (std::vector<int64_t>{100, 100, 100, 100, 100, 100}));
  // count and rows read through a connection of their own, so they see what the walk has
  // committed, not what it merely has pending.
  EXPECT_EQ(count("artists"), 3);
  EXPECT_EQ(
      rows("SELECT id, name, artist_id FROM albums ORDER BY id"),
      (std::vector<std::string>{"al1|Album al1|ar1", "al2|Album al2|ar1", "al3|Album al3|ar2"}));
  EXPECT_EQ(count("tracks"), 6);
}

// Two artists with 6 and 5 albums, no tracks.
FakeLibrary eleven_albums() {
  FakeLibrary lib;
  lib.artists = {{"ar1", "One", {}}, {"ar2", "Two", {}}};
  for (int i = 1; i <= 11; ++i) {
    const std::string id = "al" + std::to_string(i);
    // al1 to al6 go to the first artist, al7 to al11 to the second. The reference stays valid
    // because the artists vector no longer grows.
    auto& artist = lib.artists[i <= 6 ? 0 : 1];
    lib.albums[id] = FakeAlbum{id, id, artist.id, {}};
    artist.album_ids.push_back(id);
  }
  return lib;
}

// The tenth album belongs to the second artist, so a counter that started again with each artist
// would never reach ten and the long pause would be missing. The eleventh shows that the pace then
// returns to normal.
class WalkPacing : public SyncTest {
 public:
  WalkPacing() : SyncTest(eleven_albums()) {}
};

// The half second is a pause of its own after al10's usual one: 2 artists, 11 albums and 1 extra
// make 14 pauses.
TEST_F(WalkPacing, EveryTenthAlbumAcrossArtistsAddsAHalfSecond) {
  Recorder rec;
  auto out = full_sync(*state_, rec.hooks());
  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  EXPECT_EQ(out.counts, (FullCounts{2, 11, 0}));
  std::vector<int64_t> expected = {100, 100, 100, 100, 100, 100, 100,   // One, al1..al6
                                   100, 100, 100, 100, 100, 500, 100};  // Two, al7..al10, al11
  EXPECT_EQ(rec.pauses, expected);
}

struct SkipCase {
  const char* name;
  std::function<void(FakeLibrary&)> change;
  FullCounts counts;
  // For example "al2|0" is an album whose row was written without any tracks.
  std::vector<std::string> albums;  // album rows with their track counts
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class FullWalkSkips : public SyncTest, public ::testing::WithParamInterface<SkipCase> {
 public:
  // The server is built from the library in the base constructor, so the case's change has to be
  // made inside this initializer. GetParam is static and can be called before the
  // WithParamInterface base is constructed.
  FullWalkSkips()
      : SyncTest([] {
          auto lib = small_library();
          GetParam().change(lib);
          return lib;
        }()) {}

 protected:
  // A second folder, so that the at-once walk starts empty and rows left by the first walk cannot
  // hide something it failed to write.
  halvo::testing::TempDir at_once_dir_;
};

TEST_P(FullWalkSkips, SkipsWhatFailsAndCountsWhatItWrote) {
  Recorder rec;
  auto out = full_sync(*state_, rec.hooks());
  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  EXPECT_EQ(out.counts, GetParam().counts);
  // The count is a subquery because an inner join with tracks would drop the albums that have
  // none, and those are what several cases look for.
  EXPECT_EQ(rows("SELECT a.id, (SELECT count(*) FROM tracks t WHERE t.album_id = a.id) "
                 "FROM albums a ORDER BY a.id"),
            GetParam().albums);
  // Skipped artists are still listed, so all three are written.
  EXPECT_EQ(count("artists"), 3);
  // One status for fetching the list and one for each of the three artists, the skipped one
  // included.
  EXPECT_EQ(rec.statuses.size(), 4u);

  // The walk at once, into an empty cache, skips and writes the same.
  install_cache(at_once_dir_.path());
  // This walk has no counts to compare, so its summary text is checked against the same numbers.
  auto summary = sync_library(*state_);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary,
            fmt::format("Synced {} artists, {} albums, {} tracks", GetParam().counts.artists,
                        GetParam().counts.albums, GetParam().counts.tracks));
  EXPECT_EQ(rows("SELECT a.id, (SELECT count(*) FROM tracks t WHERE t.album_id = a.id) "
                 "FROM albums a ORDER BY a.id"),
            GetParam().albums);
}

// The arguments are captured by value because the returned function runs long after this call has
// ended, when the test's library is built.
auto fault_on(std::string endpoint, std::string id, Fault fault) {
  return [=](FakeLibrary& lib) { lib.faults[{endpoint, id}] = fault; };
}

// Losing artist ar1 loses both its albums: al3 with 1 track remains, while the artist rows, taken
// from the list, stay at 3. Losing album al2 costs just its tracks, since its row comes from the
// artist's album list: 3 albums and 2 + 0 + 1 = 3 tracks. An answer that lacks its album or song
// list counts as a failed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullWalkSkips,
    ::testing::Values(
        SkipCase{"artist_error",
                 fault_on("getArtist", "ar1", Fault::SubsonicError),
                 {3, 1, 1},
                 {"al3|1"}},
        SkipCase{"artist_http_500",
                 fault_on("getArtist", "ar1", Fault::HttpError),
                 {3, 1, 1},
                 {"al3|1"}},
        SkipCase{
            "artist_html", fault_on("getArtist", "ar1", Fault::Malformed), {3, 1, 1}, {"al3|1"}},
        SkipCase{
            "artist_missing", fault_on("getArtist", "ar1", Fault::NoPayload), {3, 1, 1}, {"al3|1"}},
        SkipCase{"artist_without_album_list",
                 [](FakeLibrary& lib) { lib.artists[0].albums_absent = true; },
                 {3, 1, 1},
                 {"al3|1"}},
        SkipCase{"album_error",
                 fault_on("getAlbum", "al2", Fault::SubsonicError),
                 {3, 3, 3},
                 {"al1|2", "al2|0", "al3|1"}},
        SkipCase{"album_http_500",
                 fault_on("getAlbum", "al2", Fault::HttpError),
                 {3, 3, 3},
                 {"al1|2", "al2|0", "al3|1"}},
        SkipCase{"album_html",
                 fault_on("getAlbum", "al2", Fault::Malformed),
                 {3, 3, 3},
                 {"al1|2", "al2|0", "al3|1"}},
        SkipCase{"album_without_songs",
                 [](FakeLibrary& lib) { lib.albums["al2"].songs_absent = true; },
                 {3, 3, 3},
                 {"al1|2", "al2|0", "al3|1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list is a completed walk, not a failure, and the fetching status is still sent.
TEST_F(WalkTest, EmptyArtistListWritesNothing) {
  server_.edit([](FakeLibrary& lib) { lib.artists.clear(); });
  Recorder rec;
  auto out = full_sync(*state_, rec.hooks());
  ASSERT_EQ(out.end, WalkEnd::Completed);
  EXPECT_EQ(out.counts, (FullCounts{0, 0, 0}));
  EXPECT_EQ(rec.statuses, (std::vector<SyncStatus>{{true, 0.0f, "Fetching artists…"}}));
  EXPECT_EQ(count("artists"), 0);
}

// The stop is raised while al2 is being requested. The walk asks again between the answer and the
// write, so al2 shows up among the requests but not in the cache, and neither al3 nor its artist
// is asked for.
TEST_F(WalkTest, StopBeforeAnAlbumEndsTheWalkWithoutWritingIt) {
  std::atomic<bool> stop{false};
  server_.on_request([&](const std::string& endpoint, const std::string& id) {
    if (endpoint == "getAlbum" && id == "al2") stop = true;
  });
  Recorder rec;
  rec.should_continue = [&] { return !stop.load(); };
  auto out = full_sync(*state_, rec.hooks());

  EXPECT_EQ(out.end, WalkEnd::Stopped);
  EXPECT_EQ(rows("SELECT id FROM albums"), std::vector<std::string>{"al1"});
  EXPECT_EQ(count("tracks"), 2);
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"getArtists", "getArtist ar1",
                                                          "getAlbum al1", "getAlbum al2"}));
}

// --------------------------------------------------------------------- the walk at once

// Four artists with ten albums of two tracks each: al1..al10 by ar1, al11..al20 by ar2, and so on.
FakeLibrary forty_albums() {
  FakeLibrary lib;
  for (int a = 1; a <= 4; ++a) lib.artists.push_back({"ar" + std::to_string(a), "Artist", {}});
  for (int i = 1; i <= 40; ++i) {
    const std::string id = "al" + std::to_string(i);
    // Integer division groups the albums by ten: al10 gives 9 / 10 = 0 and al11 gives 10 / 10 = 1.
    auto& artist = lib.artists[(i - 1) / 10];
    FakeAlbum album{id, "Album " + id, artist.id, {}};
    for (int t = 1; t <= 2; ++t)
      album.songs.push_back({id + "-t" + std::to_string(t), "Song", id, artist.id, t});
    lib.albums[id] = album;
    artist.album_ids.push_back(id);
  }
  return lib;
}

// The command's walk neither pauses nor stops, and writes several albums per cache batch.
class WalkAtOnce : public SyncTest {
 public:
  WalkAtOnce() : SyncTest(forty_albums()) {}
};

TEST_F(WalkAtOnce, WritesEveryAlbumOverSeveralBatches) {
  auto summary = sync_library(*state_);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Synced 4 artists, 40 albums, 80 tracks");
  EXPECT_EQ(count("albums"), 40);
  EXPECT_EQ(count("tracks"), 80);
  // Counts the albums that do not have exactly two tracks. The totals above would still be right
  // if a batch had put tracks under the wrong album.
  EXPECT_EQ(rows("SELECT count(*) FROM albums a WHERE 2 != "
                 "(SELECT count(*) FROM tracks t WHERE t.album_id = a.id)"),
            std::vector<std::string>{"0"});
}

// A write that fails in a batch of several albums keeps the albums before it, in the same batch
// too, and ends the walk with the write's text.
TEST_F(WalkAtOnce, AFailedWriteKeepsTheAlbumsBeforeIt) {
  // al5 is refused at its second track, when its first has already been inserted; that one must go
  // too, leaving 8 tracks and not 9. al21 comes later, with 20 albums and 40 tracks before it.
  for (const char* refused : {"al5-t2", "al21-t1"}) {
    SCOPED_TRACE(refused);
    halvo::testing::TempDir dir;
    install_cache(dir.path());
    sqlite3* db = nullptr;
    // A trigger is stored in the database file, so one created through this connection also acts
    // on the cache's own. The text given to RAISE comes back as SQLite's error message and ends up
    // in the walk's error.
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    const std::string trigger = fmt::format(
        "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.id = '{}' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
        refused);
    ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto summary = sync_library(*state_);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "Insert track error: refused");
    // Skips "al" and reads up to the dash: "al21-t1" gives 21, so 20 albums come before it.
    const int before = std::stoi(std::string(refused).substr(2)) - 1;
    EXPECT_EQ(count("albums"), before);
    EXPECT_EQ(count("tracks"), 2 * before);
    // The cache's file lies in `dir`, which ends with this pass, so the cache is closed first.
    state_->cache.with([](auto& c) { c.reset(); });
  }
}

// --------------------------------------------------------------------- a large album

// One artist whose one album holds `songs` songs.
FakeLibrary one_large_album(int songs) {
  FakeLibrary lib;
  FakeAlbum album{"big", "Big album", "ar1", {}};
  for (int t = 1; t <= songs; ++t) {
    album.songs.push_back({"big-" + std::to_string(t), "Song", "big", "ar1", t});
  }
  lib.albums["big"] = std::move(album);
  lib.artists = {{"ar1", "Alpha", {"big"}}};
  // The incremental walk takes its albums from this list, so the album must be here as well as
  // under its artist.
  lib.newest = {"big"};
  return lib;
}

class LargeAlbum : public SyncTest {
 public:
  // Must be large enough for the player, which sleeps 5 ms between plays, to meet the walk
  // partway; if the writing ended between two plays, the test would fail.
  static constexpr int kSongs = 50'000;
  LargeAlbum() : SyncTest(one_large_album(kSongs)) {}
};

// A play recorded while the walk writes a large album gets in between the album's parts instead
// of waiting for the whole album. The longest wait is printed, not judged.
TEST_F(LargeAlbum, APlayGetsInWhileItsTracksAreWritten) {
  // The flag is atomic because both threads use it. The three variables below are touched by the
  // player alone until it is joined, so they need no lock.
  std::atomic<bool> walking{true};
  std::vector<int64_t> tracks_at_play;
  double longest_ms = 0;
  std::string error;
  std::thread player([&] {
    while (walking.load()) {
      const auto asked = std::chrono::steady_clock::now();
      // The count and the play share one with_cache call, so the count is the state the play
      // found. The measured time covers the wait for the cache and the work itself.
      auto recorded = with_cache([&](cache::Cache& c) -> Status {
        auto tracks = c.track_count();
        if (!tracks) return fail(tracks.error());
        // Plays that come after the walk has ended say nothing about waiting and are left out,
        // here and in the longest wait.
        if (walking.load()) tracks_at_play.push_back(*tracks);
        return c.record_play("big-1");
      });
      const std::chrono::duration<double, std::milli> waited =
          std::chrono::steady_clock::now() - asked;
      if (!recorded) error = recorded.error();
      if (walking.load()) longest_ms = std::max(longest_ms, waited.count());
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  auto summary = sync_library(*state_);
  // The thread is stopped and joined before the first assertion: an ASSERT that returned with it
  // still joinable would end the whole program.
  walking = false;
  player.join();

  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Synced 1 artists, 1 albums, 50000 tracks");
  EXPECT_EQ(error, "");
  // A count of 0 or of 50000 could come from a play before or after the album; one in between
  // proves that the play was let in halfway.
  EXPECT_TRUE(std::any_of(tracks_at_play.begin(), tracks_at_play.end(), [](int64_t n) {
    return n > 0 && n < kSongs;
  })) << "no play was recorded while the album's tracks were being written";
  std::printf("[ figures  ] %zu plays during the walk of a %d-track album, longest wait %.1f ms\n",
              tracks_at_play.size(), kSongs, longest_ms);
}

// The album must take more than one part to write; in a single part, a refused track would take
// all the others back and nothing would be left half written.
class HalfWrittenAlbum : public SyncTest {
 public:
  HalfWrittenAlbum() : SyncTest(one_large_album(5000)) {}
};

// A walk that ends halfway through a large album, by a failed write or by a stop, leaves the
// album's row out of the cache: the next incremental walk takes the album as new and writes it
// whole.
TEST_F(HalfWrittenAlbum, IsNotTakenAsKnown) {
  struct Case {
    const char* name;
    WalkEnd end;
  };
  for (const Case& c : {Case{"failed write", WalkEnd::Failed}, Case{"stop", WalkEnd::Stopped}}) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir dir;
    install_cache(dir.path());
    Recorder rec;
    // The refused track is close to the last of 5000, so earlier parts are already committed when
    // the failure comes.
    if (c.end == WalkEnd::Failed) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN "
                             "NEW.id = 'big-4990' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    } else {
      // The file is read anew at each question, so the answer changes once the first part's tracks
      // are committed.
      rec.should_continue = [&] { return count("tracks") == 0; };  // stops after the first part
    }
    auto out = full_sync(*state_, rec.hooks());
    EXPECT_EQ(out.end, c.end) << out.error;
    // Tracks without their album's row are the state wanted here. The incremental walk knows an
    // album by its row and does not fetch the tracks of a known one, so a row written too early
    // would leave the album incomplete.
    EXPECT_GT(count("tracks"), 0);
    EXPECT_EQ(count("albums"), 0);

    // The refusal has to go before the second walk can succeed. IF EXISTS lets the stop case,
    // which made no trigger, take the same path.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "library.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "DROP TRIGGER IF EXISTS refuse", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Recorder next;
    auto again = incremental_sync(*state_, next.hooks());
    EXPECT_EQ(again.end, WalkEnd::Completed) << again.error;
    EXPECT_EQ(again.counts, 1u);
    EXPECT_EQ(count("albums"), 1);
    // Exactly 5000: the tracks left by the first walk are written over, not doubled.
    EXPECT_EQ(count("tracks"), 5000);
    state_->cache.with([](auto& cache) { cache.reset(); });
  }
}

// --------------------------------------------------------------------- incremental walk

class IncrementalWalk : public SyncTest {
 protected:
  // The base must run first, since it creates the state whose cache is filled here. A failed
  // ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    SyncTest::SetUp();
    // The cache already holds al1 (under an old name).
    auto done = with_cache([](cache::Cache& c) {
      return c.upsert_album(subsonic::Album{"al1", "Old name", "Alpha", "ar1"});
    });
    ASSERT_TRUE(done) << done.error();
  }
};

// al3 is new and brings ar2; al1 is known and costs no request; al4 is new, but ar2 has been
// fetched; al2 is new and brings ar1. The result counts the 3 new albums, while progress runs over
// all 4 listed ones.
TEST_F(IncrementalWalk, FetchesOnlyNewAlbumsAndTheirArtistsOnce) {
  server_.edit([](FakeLibrary& lib) {
    lib.albums["al4"] = FakeAlbum{"al4", "Album al4", "ar2", {{"al4-t1", "X", "al4", "ar2", 1}}};
    lib.newest = {"al3", "al1", "al4", "al2"};
  });
  Recorder rec;
  auto out = incremental_sync(*state_, rec.hooks());

  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  EXPECT_EQ(out.counts, 3u);
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"getAlbumList2", "getAlbum al3", "getArtist ar2",
                                      "getAlbum al4", "getAlbum al2", "getArtist ar1"}));
  EXPECT_EQ(rec.statuses, (std::vector<SyncStatus>{{true, 0.0f, "Checking: Album al3"},
                                                   {true, 0.25f, "Checking: Album al1"},
                                                   {true, 0.5f, "Checking: Album al4"},
                                                   {true, 0.75f, "Checking: Album al2"}}));
  // al3, ar2, al4, al2, ar1: one pause before each request, none for the known album.
  EXPECT_EQ(rec.pauses, (std::vector<int64_t>{100, 100, 100, 100, 100}));
  // The known album takes the server's current values.
  EXPECT_EQ(rows("SELECT name FROM albums WHERE id = 'al1'"),
            std::vector<std::string>{"Album al1"});
  // al3 and al4 bring 1 track each and al2 brings 3. al1 stays without tracks because a known
  // album gets just its row refreshed. Gamma has no new album, so it is missing from the artists
  // below.
  EXPECT_EQ(count("tracks"), 5);
  EXPECT_EQ(rows("SELECT id, name FROM artists ORDER BY id"),
            (std::vector<std::string>{"ar1|Alpha", "ar2|Beta"}));
}

// al2 and al4 share ar1, whose request fails the first time. The walk remembers artists it has
// asked for, not just those it got, so al4 causes no second try. al3 still counts as new and still
// leads to its artist, although its own request failed.
TEST_F(IncrementalWalk, AFailingArtistIsNotAskedForAgain) {
  server_.edit([](FakeLibrary& lib) {
    lib.newest = {"al2", "al3", "al4"};
    lib.albums["al4"] = FakeAlbum{"al4", "Album al4", "ar1", {}};
    lib.faults[{"getArtist", "ar1"}] = Fault::HttpError;
    lib.faults[{"getAlbum", "al3"}] = Fault::SubsonicError;
  });
  Recorder rec;
  auto out = incremental_sync(*state_, rec.hooks());

  ASSERT_EQ(out.end, WalkEnd::Completed) << out.error;
  EXPECT_EQ(out.counts, 3u);
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"getAlbumList2", "getAlbum al2", "getArtist ar1",
                                      "getAlbum al3", "getArtist ar2", "getAlbum al4"}));
  EXPECT_EQ(rows("SELECT id FROM artists"), std::vector<std::string>{"ar2"});
  // al3's request failed: its row is written from the list, without tracks.
  EXPECT_EQ(rows("SELECT a.id, (SELECT count(*) FROM tracks t WHERE t.album_id = a.id) "
                 "FROM albums a ORDER BY a.id"),
            (std::vector<std::string>{"al1|0", "al2|3", "al3|0", "al4|0"}));
}

// Unlike the full walk, this one reports albums only, so an empty list sends no status at all.
TEST_F(IncrementalWalk, EmptyListCompletesWithNothing) {
  server_.edit([](FakeLibrary& lib) { lib.newest.clear(); });
  Recorder rec;
  auto out = incremental_sync(*state_, rec.hooks());
  ASSERT_EQ(out.end, WalkEnd::Completed);
  EXPECT_EQ(out.counts, 0u);
  EXPECT_TRUE(rec.statuses.empty());
}

// --------------------------------------------------------------------- failures of whole walks

struct WalkFailureCase {
  const char* name;
  std::function<void(FakeLibrary&)> change;
  std::function<void(state::AppState&)> unset;  // removes the client or the cache
  const char* text;
};
void PrintTo(const WalkFailureCase& c, std::ostream* os) { *os << c.name; }

class WalkFailures : public SyncTest, public ::testing::WithParamInterface<WalkFailureCase> {};

// The three walks run one after the other on the same state, and each must end with the same text,
// without a prefix of its own. A fault on a list ends the walk, whereas one on a single artist or
// album is skipped.
TEST_P(WalkFailures, FailWithTheUnderlyingTextUnchanged) {
  // Each row sets just one of the two functions; calling an empty std::function would throw.
  if (GetParam().change) server_.edit(GetParam().change);
  if (GetParam().unset) GetParam().unset(*state_);
  Recorder rec;
  auto full = full_sync(*state_, rec.hooks());
  EXPECT_EQ(full.end, WalkEnd::Failed);
  EXPECT_EQ(full.error, GetParam().text);
  auto command = sync_library(*state_);
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), GetParam().text);
  auto incremental = incremental_sync(*state_, rec.hooks());
  EXPECT_EQ(incremental.end, WalkEnd::Failed);
  EXPECT_EQ(incremental.error, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkFailures,
    ::testing::Values(
        WalkFailureCase{"not_connected",
                        {},
                        [](state::AppState& s) { s.client.with([](auto& c) { c.reset(); }); },
                        "Not connected"},
        WalkFailureCase{"no_cache",
                        {},
                        [](state::AppState& s) { s.cache.with([](auto& c) { c.reset(); }); },
                        "Cache not initialized"},
        WalkFailureCase{"list_subsonic_error",
                        [](FakeLibrary& lib) {
                          // The full walk begins with getArtists and the incremental one with
                          // getAlbumList2, so both need the fault for one expected text to fit
                          // every walk.
                          lib.faults[{"getArtists", ""}] = Fault::SubsonicError;
                          lib.faults[{"getAlbumList2", ""}] = Fault::SubsonicError;
                        },
                        {},
                        "Subsonic error 0: Injected failure"},
        WalkFailureCase{"list_http_500",
                        [](FakeLibrary& lib) {
                          lib.faults[{"getArtists", ""}] = Fault::HttpError;
                          lib.faults[{"getAlbumList2", ""}] = Fault::HttpError;
                        },
                        {},
                        "HTTP 500 Internal Server Error"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvo::sync::testing
