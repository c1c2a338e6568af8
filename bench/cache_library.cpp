// The library cache at scale: on the synthetic library (synthetic_library.h) every hot read is
// measured twice: with the indexes the cache creates, and with only the base schema's indexes
// ("before/").
//
// HALVO_BENCH_GENERATE_ONLY=1 only makes (or keeps) the library and stops, leaving a data folder
// the program can be started on (its library.db), with the last full sync recorded as now.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_library.h"
#include "cache/cache.h"
#include "commands/stats.h"
#include "sync/background.h"

namespace {

using halvo::Status;
using halvo::cache::Cache;
using halvo::commands::stats_bounds;
using halvo::commands::StatsBounds;
using halvo::testing::capitalised;
using halvo::testing::exec_or_exit;
using halvo::testing::SyntheticLibrary;

template <class R>
void check(const R& r) {
  if (!r) {
    fmt::print(stderr, "query failed: {}\n", r.error());
    std::exit(1);
  }
}

// An album id that no run wrote before: the start time of this run and a serial.
std::string next_bench_album_id(const std::string& prefix) {
  static const auto run = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  static int64_t serial = 0;
  return fmt::format("bench{}{}-{}", prefix, run, serial++);
}

// One album and its tracks, as the sync writes them inside a batch.
Status write_album(Cache& cache, const std::string& id) {
  halvo::subsonic::Album album;
  album.id = id;
  album.name = "Bench Album " + id;
  album.artist = "Bench Artist";
  if (auto st = cache.upsert_album(album); !st) return st;
  for (int i = 0; i < 12; ++i) {
    halvo::subsonic::Song t;
    t.id = id + "-" + std::to_string(i);
    t.title = "Bench Track " + std::to_string(i);
    t.album_id = id;
    t.album = album.name;
    t.artist = album.artist;
    t.genre = "Bench";
    t.play_count = i;
    if (auto st = cache.upsert_track(t); !st) return st;
  }
  return {};
}

// A read, timed after one untimed call: the first call after the file is opened reads its pages
// into the cache, which would otherwise count for the whole figure of a slow read (it runs once).
void register_read(const std::string& name, std::function<void()> read) {
  benchmark::RegisterBenchmark(name.c_str(), [read](benchmark::State& state) {
    read();
    for (auto _ : state) read();
  })->Unit(benchmark::kMillisecond);
}

void register_reads(const std::string& prefix, SyntheticLibrary& lib, Cache& cache) {
  const int32_t deep = static_cast<int32_t>(lib.scale.tracks / 2);
  for (const char* field : {"title", "artist", "created", "play_count", "user_rating"}) {
    for (const char* dir : {"asc", "desc"}) {
      for (const int32_t offset : {0, deep}) {
        register_read(fmt::format("{}page/{}/{}/offset:{}", prefix, field, dir, offset),
                      [&cache, field, dir, offset] {
                        auto page = cache.get_tracks_paged(offset, 50, field, dir);
                        check(page);
                        benchmark::DoNotOptimize(page);
                      });
      }
    }
  }
  register_read(prefix + "genres", [&cache] {
    auto g = cache.get_genres();
    check(g);
    benchmark::DoNotOptimize(g);
  });
  register_read(prefix + "artist_albums", [&lib, &cache, i = size_t{0}]() mutable {
    auto a = cache.get_artist_with_albums(lib.artist_ids[(i++ * 7919) % lib.artist_ids.size()]);
    check(a);
    benchmark::DoNotOptimize(a);
  });
  register_read(prefix + "album_tracks", [&lib, &cache, i = size_t{0}]() mutable {
    auto a = cache.get_album_with_tracks("al" + std::to_string((i++ * 7919) % lib.scale.albums));
    check(a);
    benchmark::DoNotOptimize(a);
  });
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"search/one_letter", "k"},
           {"search/whole_word", capitalised(lib.vocabulary[123])},
           {"search/two_words", lib.vocabulary[7] + " " + lib.vocabulary[8].substr(0, 2)}}) {
    register_read(prefix + name, [&cache, text] {
      auto r = cache.search_artists(text);
      check(r);
      auto l = cache.search_albums(text);
      check(l);
      auto t = cache.search_tracks(text);
      check(t);
      benchmark::DoNotOptimize(t);
    });
  }
  register_read(prefix + "stats/all_time", [&cache] {
    auto s = cache.get_stats("", "", "", "", true);
    check(s);
    benchmark::DoNotOptimize(s);
  });
  const auto now = std::chrono::system_clock::now();
  for (const auto& [name, bounds] : std::vector<std::pair<std::string, StatsBounds>>{
           {"stats/month", stats_bounds("month", now)},
           {"stats/week", stats_bounds("week", now)}}) {
    register_read(prefix + name, [&cache, bounds] {
      auto s = cache.get_stats(bounds.from, bounds.to, bounds.prev_from, bounds.prev_to, false);
      check(s);
      benchmark::DoNotOptimize(s);
    });
  }
  // Albums of twelve tracks into the full library: new ones (ids that no earlier run wrote), one
  // batch each as the background sync writes them, and sixteen per batch as the command
  // `sync_library` writes them; and one album written again unchanged, as an incremental or a
  // repeated full sync writes the albums it holds already. The rates are per second of wall time:
  // a write is not done before its data is in the file, whichever thread puts it there.
  benchmark::RegisterBenchmark(
      (prefix + "write/album_of_12").c_str(),
      [&cache, prefix](benchmark::State& state) {
        for (auto _ : state)
          check(cache.write_batch([&] { return write_album(cache, next_bench_album_id(prefix)); }));
        state.SetItemsProcessed(state.iterations() * 12);
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(
      (prefix + "write/16_albums_of_12").c_str(),
      [&cache, prefix](benchmark::State& state) {
        for (auto _ : state) {
          check(cache.write_batch([&]() -> Status {
            for (int i = 0; i < 16; ++i) {
              if (auto st = write_album(cache, next_bench_album_id(prefix)); !st) return st;
            }
            return {};
          }));
        }
        state.SetItemsProcessed(state.iterations() * 16 * 12);
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((prefix + "write/album_of_12_unchanged").c_str(),
                               [&cache, prefix](benchmark::State& state) {
                                 const std::string id = next_bench_album_id(prefix);
                                 check(cache.write_batch([&] { return write_album(cache, id); }));
                                 for (auto _ : state)
                                   check(cache.write_batch([&] { return write_album(cache, id); }));
                                 state.SetItemsProcessed(state.iterations() * 12);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// The indexes of the base schema; every other index on these tables serves the figures above.
const std::set<std::string> kBaseIndexes = {
    "idx_tracks_play_count",  "idx_tracks_album",          "idx_play_history_played_at",
    "idx_play_history_track", "idx_playlist_tracks_track", "idx_playlist_tracks_pl_pos"};

void drop_extra_indexes(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.string().c_str(), &raw);
  sqlite3_busy_timeout(raw, 5000);
  std::vector<std::string> names;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                     -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    if (!kBaseIndexes.contains(name)) names.push_back(name);
  }
  sqlite3_finalize(q);
  for (const auto& name : names) {
    fmt::print("dropping {}\n", name);
    exec_or_exit(raw, "DROP INDEX " + name);
  }
  sqlite3_close(raw);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvo::testing;
  auto bench = start_bench_library(&argc, argv);
  if (!bench) return 1;
  SyntheticLibrary& lib = bench->lib;
  auto& cache = bench->cache;

  if (const char* only = std::getenv("HALVO_BENCH_GENERATE_ONLY");
      only && std::string(only) == "1") {
    // A sign-in on this folder then runs the short incremental sync, not a full walk of the
    // server that would hold the cache for its whole length.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (auto st = cache->set_sync_meta(halvo::sync::kLastFullSyncKey, std::to_string(now)); !st) {
      fmt::print(stderr, "{}\n", st.error());
      return 1;
    }
    return 0;
  }

  // Benchmarks run in the order they are registered: first everything with the cache's own
  // indexes, then the step that drops the extra ones, then everything again without them.
  register_reads("", lib, *cache);
  benchmark::RegisterBenchmark("before/drop_extra_indexes", [&lib](benchmark::State& state) {
    static bool dropped = false;
    if (!dropped) drop_extra_indexes(lib.dir / "library.db");
    dropped = true;
    for (auto _ : state) {
    }
  })->Iterations(1);
  register_reads("before/", lib, *cache);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  cache.reset();
  auto restored = Cache::open(lib.dir);  // puts the indexes back for the next run
  return restored ? 0 : 1;
}
