#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

constexpr int kTracksPerAlbum = 20;

// The writes of one album as the sync makes them: the album and its tracks in one batch.
Status write_album(Cache& cache, const std::string& album_id) {
  return cache.write_batch([&]() -> Status {
    auto a = album(album_id, "Album " + album_id);
    a.artist = "Artist " + album_id;
    if (auto st = cache.upsert_album(a); !st) return st;
    for (int i = 0; i < kTracksPerAlbum; ++i) {
      auto s = song(album_id + "-" + std::to_string(i),
                    "Track " + std::to_string(i) + " of " + album_id);
      s.album_id = album_id;
      s.album = a.name;
      s.genre = "Genre " + std::to_string(i % 7);
      if (auto st = cache.upsert_track(s); !st) return st;
    }
    return {};
  });
}

// A child process writes albums (and, between them, single tracks rewritten in place) without
// end; it is killed mid-write. What it leaves must open, pass both integrity checks and hold
// only whole albums.
TEST(CacheReliability, KilledWriterLeavesOnlyWholeUpserts) {
  halvo::testing::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fd[0]);
      auto cache = Cache::open(dir.path());
      if (!cache) ::_exit(2);
      for (int n = 0;; ++n) {
        const std::string id = "r" + std::to_string(round) + "a" + std::to_string(n);
        if (!write_album(**cache, id)) ::_exit(3);
        auto again = song(id + "-0", "Renamed " + std::to_string(n));
        again.album_id = id;
        if (!(*cache)->upsert_track(again)) ::_exit(4);
        if (n >= 3) (void)!::write(pipe_fd[1], "x", 1);
      }
    }
    ::close(pipe_fd[1]);
    char byte;
    for (int seen = 0; seen < 5 + round * 7; ++seen) {
      ASSERT_EQ(::read(pipe_fd[0], &byte, 1), 1) << "writer ended early";
    }
    // Let the writer get into its next album before the kill lands.
    ::usleep(200 + 500 * round);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache) << cache.error();
    RawDb raw(dir.path() / "library.db");
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
    for (const char* table : {"tracks_fts", "albums_fts", "artists_fts"}) {
      EXPECT_EQ(fts_check(raw, table), "ok") << table;
    }
    EXPECT_EQ(raw.rows("SELECT album_id FROM tracks GROUP BY album_id HAVING count(*) != " +
                       std::to_string(kTracksPerAlbum)),
              std::vector<std::string>{});
    EXPECT_EQ(raw.value("SELECT count(*) FROM albums a WHERE NOT EXISTS "
                        "(SELECT 1 FROM tracks t WHERE t.album_id = a.id)"),
              "0");
    // Every stored track is found by its own current title.
    auto found = (*cache)->search_tracks("track 19");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(static_cast<int64_t>(found->size()),
              std::min<int64_t>(100, std::stoll(raw.value("SELECT count(*) FROM albums"))));
  }
}

// The cache's connection in a forked writer, caught as SQLite opens it: the writer sets on it what
// the cache's API keeps fixed, the page cache's size and the synchronous mode. Set in children
// only.
sqlite3* writer_connection = nullptr;

int catch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  if (writer_connection == nullptr) writer_connection = db;
  return SQLITE_OK;
}

// In a forked child: the cache in `dir` with a page cache of 64 pages (a batch of a few albums no
// longer fits and SQLite writes its pages to the log before the commit) and the given synchronous
// mode. A failure ends the child.
std::unique_ptr<Cache> open_small_cache_writer(const std::filesystem::path& dir,
                                               const std::string& synchronous) {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catch_connection));
  auto cache = Cache::open(dir);
  sqlite3_reset_auto_extension();
  if (!cache || writer_connection == nullptr) ::_exit(2);
  const std::string pragmas = "PRAGMA cache_size=64; PRAGMA synchronous=" + synchronous;
  if (sqlite3_exec(writer_connection, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    ::_exit(3);
  }
  return std::move(*cache);
}

// `albums` albums (as write_album writes them) in one transaction, their ids from `first` on.
Status write_albums(Cache& cache, int first, int albums) {
  return cache.write_batch([&]() -> Status {
    for (int i = first; i < first + albums; ++i) {
      if (auto st = write_album(cache, "al" + std::to_string(i)); !st) return st;
    }
    return {};
  });
}

int end_status(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The albums of the last transaction; the synchronous mode; whether the log was copied into the
// database file before the process ended.
using CommitCase = std::tuple<int, std::string, bool>;

class CommittedWrites : public ::testing::TestWithParam<CommitCase> {};

// A writer commits two albums, then one transaction that fits the page cache or spills out of it,
// and ends at once without closing anything, as the program does at quit. With `copied`, the log
// is copied into the database file (as the cache's log copier does) after the first album, so
// that the log starts over, and again after the last transaction. Every committed row is there
// after the restart, and the file is whole.
TEST_P(CommittedWrites, SurviveTheEndOfTheProcess) {
  const auto [albums, synchronous, copied] = GetParam();
  halvo::testing::TempDir dir;
  const auto file = dir.path() / "library.db";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto copy_log = [&] {
      if (!copied) return;
      sqlite3* copier = nullptr;
      int log_frames = -1;
      int copied_frames = -2;
      // Like the cache's copier, a connection that has read the file, so that it knows the log.
      if (sqlite3_open_v2(file.c_str(), &copier, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
          sqlite3_exec(copier, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
              SQLITE_OK ||
          sqlite3_wal_checkpoint_v2(copier, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                    &copied_frames) != SQLITE_OK ||
          log_frames <= 0 || copied_frames != log_frames) {
        ::_exit(5);
      }
      sqlite3_close(copier);
    };
    auto cache = open_small_cache_writer(dir.path(), synchronous);
    if (!write_albums(*cache, 0, 1)) ::_exit(4);
    copy_log();
    if (!write_albums(*cache, 1, 1) || !write_albums(*cache, 2, albums)) ::_exit(4);
    copy_log();
    ::_exit(0);
  }
  ASSERT_EQ(end_status(child), 0);

  auto cache = Cache::open(dir.path());
  ASSERT_TRUE(cache) << cache.error();
  RawDb raw(file);
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  for (const char* table : {"tracks_fts", "albums_fts"}) {
    EXPECT_EQ(fts_check(raw, table), "ok") << table;
  }
  EXPECT_EQ(raw.value("SELECT count(*), count(DISTINCT album_id) FROM tracks"),
            std::to_string((albums + 2) * kTracksPerAlbum) + "|" + std::to_string(albums + 2));
  EXPECT_EQ(raw.value("SELECT count(*) FROM albums"), std::to_string(albums + 2));
}

INSTANTIATE_TEST_SUITE_P(Transactions, CommittedWrites,
                         ::testing::Combine(::testing::Values(1, 60),
                                            ::testing::Values(std::string("NORMAL"),
                                                              std::string("FULL")),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == 1 ? "Fits" : "Spills") +
                                  std::get<1>(info.param) +
                                  (std::get<2>(info.param) ? "Copied" : "InTheLog");
                         });

// A writer in another process commits transactions that fit the page cache and ones that spill
// out of it; once each commit returns, a reader here sees it whole.
TEST(CacheReliability, AReaderInAnotherProcessSeesEachCommitOnceItReturns) {
  halvo::testing::TempDir dir;
  int to_reader[2];
  int to_writer[2];
  ASSERT_EQ(::pipe(to_reader), 0);
  ASSERT_EQ(::pipe(to_writer), 0);
  constexpr int kSizes[] = {1, 40, 1, 1, 60, 2};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_reader[0]);
    ::close(to_writer[1]);
    auto cache = open_small_cache_writer(dir.path(), "NORMAL");
    int next = 0;
    for (const int albums : kSizes) {
      if (!write_albums(*cache, next, albums)) ::_exit(4);
      next += albums;
      char ack = 0;
      if (::write(to_reader[1], &next, sizeof next) != sizeof next ||
          ::read(to_writer[0], &ack, 1) != 1) {
        ::_exit(6);
      }
    }
    ::_exit(0);
  }
  ::close(to_reader[1]);
  ::close(to_writer[0]);
  std::unique_ptr<RawDb> reader;
  int albums = 0;
  for (size_t step = 0; step < std::size(kSizes); ++step) {
    ASSERT_EQ(::read(to_reader[0], &albums, sizeof albums), static_cast<ssize_t>(sizeof albums))
        << "writer ended early";
    if (!reader) reader = std::make_unique<RawDb>(dir.path() / "library.db");
    EXPECT_EQ(reader->value("SELECT count(*), count(DISTINCT album_id) FROM tracks"),
              std::to_string(albums * kTracksPerAlbum) + "|" + std::to_string(albums))
        << "after commit " << step;
    EXPECT_EQ(reader->value("PRAGMA integrity_check"), "ok") << "after commit " << step;
    ASSERT_EQ(::write(to_writer[1], "k", 1), 1);
  }
  ::close(to_reader[0]);
  ::close(to_writer[1]);
  EXPECT_EQ(end_status(child), 0);
}

// Threads that take the cache lock for each step, as the commands and the sync do, never meet a
// busy database, also while a second connection (a new sign-in) writes to the same file.
TEST(CacheReliability, ThreadsUnderTheLockNeverSeeABusyDatabase) {
  halvo::testing::TempDir dir;
  auto first = Cache::open(dir.path());
  ASSERT_TRUE(first) << first.error();
  auto second = Cache::open(dir.path());
  ASSERT_TRUE(second) << second.error();
  struct Guarded {
    Cache* cache;
    std::mutex lock;
  } guarded[2] = {{first->get(), {}}, {second->get(), {}}};

  std::mutex errors_lock;
  std::vector<std::string> errors;
  const auto note = [&](const std::string& text) {
    std::lock_guard g(errors_lock);
    errors.push_back(text);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      auto& g = guarded[t % 2];
      for (int i = 0; i < 25; ++i) {
        std::lock_guard hold(g.lock);
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (t < 3) {
          if (auto st = write_album(*g.cache, id); !st) note(st.error());
        } else {
          if (auto st = g.cache->record_play(id); !st) note(st.error());
          if (auto r = g.cache->search_tracks("track"); !r) note(r.error());
          if (auto r = g.cache->get_tracks_paged(0, 50, "artist", "desc"); !r) note(r.error());
          if (auto r =
                  g.cache->get_stats("2000-01-01 00:00:00", "2100-01-01 00:00:00", "", "", false);
              !r) {
            note(r.error());
          }
          if (auto st = g.cache->set_playlist_tracks_bulk("p" + std::to_string(t), {id, "x", "y"});
              !st) {
            note(st.error());
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(*(*first)->track_count(), 3 * 25 * kTracksPerAlbum);
}

}  // namespace
}  // namespace halvo::cache::testing
