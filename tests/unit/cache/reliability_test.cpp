#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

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
      auto s = song(album_id + "-" + std::to_string(i), "Track " + std::to_string(i) + " of " + album_id);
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
          if (auto r = g.cache->get_stats("2000-01-01 00:00:00", "2100-01-01 00:00:00", "", "", false); !r) {
            note(r.error());
          }
          if (auto st = g.cache->set_playlist_tracks_bulk("p" + std::to_string(t), {id, "x", "y"}); !st) {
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
