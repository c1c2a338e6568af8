// The library cache at scale: a synthetic library (by default 1,000,000 tracks on about 80,000
// albums by 20,000 artists in 400 genres, with 200,000 plays over two years) is written through
// the upserts as the sync writes it, then every hot read is measured twice: with the indexes the
// cache creates, and with only the base schema's indexes ("before/").
//
// HALVO_BENCH_SMOKE=1 runs at a thousandth of the size. HALVO_BENCH_TRACKS sets another size.
// HALVO_BENCH_DIR keeps the generated library there and reuses it on the next run.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "temp_dir.h"

namespace {

using halvo::Status;
using halvo::cache::Cache;

struct Scale {
  int64_t tracks;
  int64_t albums;
  int64_t artists;
  int64_t genres;
  int64_t plays;
};

Scale scale_from_env() {
  int64_t tracks = 1'000'000;
  if (const char* smoke = std::getenv("HALVO_BENCH_SMOKE"); smoke && std::string(smoke) == "1") {
    tracks = 1'000;
  }
  if (const char* n = std::getenv("HALVO_BENCH_TRACKS")) tracks = std::max<int64_t>(100, std::atoll(n));
  return {tracks, std::max<int64_t>(8, tracks * 8 / 100), std::max<int64_t>(2, tracks / 50),
          std::min<int64_t>(400, std::max<int64_t>(4, tracks / 2500)), tracks / 5};
}

// A fixed vocabulary of made-up words, so that titles share words the way real ones do.
std::vector<std::string> make_vocabulary(std::mt19937_64& rng, size_t count) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "an", "el",
                                     "or", "ba", "de", "fi", "go", "hu", "ja", "ke", "li", "mo",
                                     "nu", "pa", "qui", "re", "si", "tu", "va", "we", "xo", "yu",
                                     "ze", "ar", "en", "is", "ul", "oa", "ch", "st", "tr", "br"};
  std::uniform_int_distribution<int> syllable(0, std::size(kSyllables) - 1);
  std::uniform_int_distribution<int> length(2, 4);
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string w;
    for (int i = length(rng); i > 0; --i) w += kSyllables[syllable(rng)];
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

std::string capitalised(std::string w) {
  if (!w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

struct Library {
  Scale scale;
  std::filesystem::path dir;
  std::vector<std::string> vocabulary;
  std::vector<std::string> artist_ids;
};

std::string words(std::mt19937_64& rng, const std::vector<std::string>& vocab, int n) {
  std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += capitalised(vocab[pick(rng)]);
  }
  return out;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "{}: {}\n", sql.substr(0, 80), err ? err : "?");
    sqlite3_free(err);
    std::exit(1);
  }
}

// Fills the library file in bulk: the indexes are dropped, the rows written in one transaction
// by plain inserts, the full-text indexes rebuilt, and the plays added with their recorded times;
// the next open of the cache builds every index and the play sums again. The write rate through
// the upserts, as the sync writes, is measured on the full library by the write benchmarks.
void generate(Library& lib) {
  std::mt19937_64 rng(20240601);
  const Scale& s = lib.scale;
  sqlite3* raw = nullptr;
  sqlite3_open((lib.dir / "library.db").string().c_str(), &raw);
  sqlite3_busy_timeout(raw, 5000);
  {
    std::vector<std::string> names;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    for (const auto& name : names) exec(raw, "DROP INDEX " + name);
    // The rows below bypass the cache's writes, which keep the play sums: without their tables
    // the next open makes them afresh from the rows.
    for (const char* table : {"play_totals", "artist_plays", "album_plays", "genre_plays"}) {
      exec(raw, fmt::format("DROP TABLE IF EXISTS {}", table));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  exec(raw, "BEGIN");
  std::vector<std::string> genres;
  for (int64_t g = 0; g < s.genres; ++g) genres.push_back(words(rng, lib.vocabulary, 1 + g % 2) + " " + std::to_string(g));

  sqlite3_stmt* ins_artist = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO artists (id, name, album_count, cover_art) VALUES (?1, ?2, ?3, ?4)", -1, &ins_artist, nullptr);
  for (int64_t a = 0; a < s.artists; ++a) {
    const std::string name = words(rng, lib.vocabulary, 1 + a % 3);
    const std::string cover = "ar-" + lib.artist_ids[a];
    sqlite3_bind_text(ins_artist, 1, lib.artist_ids[a].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_artist, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins_artist, 3, s.albums / s.artists);
    sqlite3_bind_text(ins_artist, 4, cover.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins_artist);
    sqlite3_reset(ins_artist);
  }
  sqlite3_finalize(ins_artist);

  sqlite3_stmt* ins_album = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO albums (id, name, artist, artist_id, cover_art, song_count, duration, year, genre, user_rating) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, NULL)",
                     -1, &ins_album, nullptr);
  sqlite3_stmt* ins_track = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO tracks (id, title, album, album_id, artist, artist_id, track_num, year, genre, duration, "
                     "bit_rate, cover_art, user_rating, disc_number, play_count, created) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                     -1, &ins_track, nullptr);
  const auto bind_opt_text = [](sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(st, i, v->c_str(), -1, SQLITE_TRANSIENT); else sqlite3_bind_null(st, i);
  };
  const auto bind_opt_int = [](sqlite3_stmt* st, int i, std::optional<int64_t> v) {
    if (v) sqlite3_bind_int64(st, i, *v); else sqlite3_bind_null(st, i);
  };
  std::uniform_int_distribution<int64_t> pick_artist(0, s.artists - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> year(1960, 2024);
  std::uniform_int_distribution<int> duration(90, 600);
  std::uniform_int_distribution<int> plays(1, 100);
  std::uniform_int_distribution<int> rating(1, 5);
  std::uniform_int_distribution<int> day(0, 3650);
  int64_t track_no = 0;
  for (int64_t al = 0; al < s.albums; ++al) {
    const std::string id = "al" + std::to_string(al);
    const std::string name = words(rng, lib.vocabulary, 1 + al % 3);
    const std::string& artist_id = lib.artist_ids[pick_artist(rng)];
    const std::string artist = "Artist " + artist_id;
    const std::string cover = "al-" + id;
    std::optional<int64_t> album_year;
    if (percent(rng) >= 5) album_year = year(rng);
    const std::string& genre = genres[al % genres.size()];
    const int64_t count = (s.tracks - track_no) / (s.albums - al);
    sqlite3_bind_text(ins_album, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_album, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_album, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_album, 4, artist_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_album, 5, cover.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins_album, 6, count);
    bind_opt_int(ins_album, 7, album_year);
    sqlite3_bind_text(ins_album, 8, genre.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins_album);
    sqlite3_reset(ins_album);
    for (int64_t i = 0; i < count; ++i, ++track_no) {
      const std::string tid = "t" + std::to_string(track_no);
      const std::string title = words(rng, lib.vocabulary, 1 + static_cast<int>(track_no % 4));
      const bool has_artist = percent(rng) >= 2;
      const bool has_genre = percent(rng) >= 3;
      std::optional<int64_t> play_count;
      const int p = percent(rng);
      if (p < 45) {
        play_count = plays(rng);
      } else if (p < 95) {
        play_count = 0;
      }
      std::optional<int64_t> user_rating;
      if (percent(rng) < 15) user_rating = rating(rng);
      std::optional<std::string> created;
      if (percent(rng) >= 2) {
        const std::time_t when = 1'400'000'000 + static_cast<std::time_t>(day(rng)) * 86400;
        char text[32];
        std::tm tm{};
        gmtime_r(&when, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        created = text;
      }
      sqlite3_bind_text(ins_track, 1, tid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_track, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_track, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_track, 4, id.c_str(), -1, SQLITE_TRANSIENT);
      bind_opt_text(ins_track, 5, has_artist ? std::optional<std::string>(artist) : std::nullopt);
      bind_opt_text(ins_track, 6, has_artist ? std::optional<std::string>(artist_id) : std::nullopt);
      sqlite3_bind_int64(ins_track, 7, i + 1);
      bind_opt_int(ins_track, 8, album_year);
      bind_opt_text(ins_track, 9, has_genre ? std::optional<std::string>(genre) : std::nullopt);
      sqlite3_bind_int64(ins_track, 10, duration(rng));
      sqlite3_bind_int64(ins_track, 11, 320);
      sqlite3_bind_text(ins_track, 12, cover.c_str(), -1, SQLITE_TRANSIENT);
      bind_opt_int(ins_track, 13, user_rating);
      sqlite3_bind_int64(ins_track, 14, 1);
      bind_opt_int(ins_track, 15, play_count);
      bind_opt_text(ins_track, 16, created);
      sqlite3_step(ins_track);
      sqlite3_reset(ins_track);
    }
  }
  sqlite3_finalize(ins_album);
  sqlite3_finalize(ins_track);

  // Plays over the last two years, skewed toward a small share of the tracks; a few name tracks
  // the cache does not hold.
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO play_history (track_id, played_at) VALUES (?1, datetime(?2, 'unixepoch'))", -1, &ins, nullptr);
  const std::time_t now = std::time(nullptr);
  std::uniform_int_distribution<int64_t> when(now - 2 * 365 * 86400, now);
  std::uniform_int_distribution<int64_t> hot(0, std::max<int64_t>(1, s.tracks / 100));
  std::uniform_int_distribution<int64_t> any(0, s.tracks - 1);
  for (int64_t i = 0; i < s.plays; ++i) {
    const int p = percent(rng);
    const std::string id = p < 2 ? "gone" + std::to_string(i) : "t" + std::to_string(p < 60 ? hot(rng) : any(rng));
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 2, when(rng));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(raw, "COMMIT");
  exec(raw, "INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild')");
  exec(raw, "INSERT INTO albums_fts(albums_fts) VALUES('rebuild')");
  exec(raw, "INSERT INTO artists_fts(artists_fts) VALUES('rebuild')");
  exec(raw, fmt::format("INSERT OR REPLACE INTO sync_meta VALUES ('bench_tracks', '{}')", s.tracks));
  exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(raw);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("generated {} tracks on {} albums by {} artists in {} genres, {} plays, in {:.1f} s\n",
             s.tracks, s.albums, s.artists, s.genres, s.plays, secs);
}

std::string local_time(std::tm tm) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

struct Bounds {
  std::string from, to, prev_from, prev_to;
};

// The bounds the statistics command derives from the local clock.
Bounds month_bounds() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::tm first = t;
  first.tm_mday = 1;
  first.tm_hour = first.tm_min = first.tm_sec = 0;
  std::tm prev = first;
  prev.tm_mon -= 1;
  std::mktime(&prev);
  return {local_time(first), local_time(t), local_time(prev), local_time(first)};
}

Bounds week_bounds() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::tm monday = t;
  monday.tm_mday -= (t.tm_wday + 6) % 7;
  monday.tm_hour = monday.tm_min = monday.tm_sec = 0;
  std::mktime(&monday);
  std::tm prev = monday;
  prev.tm_mday -= 7;
  std::mktime(&prev);
  return {local_time(monday), local_time(t), local_time(prev), local_time(monday)};
}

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

void register_reads(const std::string& prefix, Library& lib, Cache& cache) {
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
           {"search/one_letter", "k"}, {"search/whole_word", capitalised(lib.vocabulary[123])},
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
  for (const auto& [name, bounds] : std::vector<std::pair<std::string, Bounds>>{
           {"stats/month", month_bounds()}, {"stats/week", week_bounds()}}) {
    register_read(prefix + name, [&cache, bounds] {
      auto s = cache.get_stats(bounds.from, bounds.to, bounds.prev_from, bounds.prev_to, false);
      check(s);
      benchmark::DoNotOptimize(s);
    });
  }
  // Albums of twelve tracks into the full library: new ones (ids that no earlier run wrote), one
  // batch each as the background sync writes them, and sixteen per batch as the command
  // `sync_library` writes them; and one album written again unchanged, as an incremental or a
  // repeated full sync writes the albums it holds already.
  benchmark::RegisterBenchmark((prefix + "write/album_of_12").c_str(), [&cache, prefix](benchmark::State& state) {
    for (auto _ : state) check(cache.write_batch([&] { return write_album(cache, next_bench_album_id(prefix)); }));
    state.SetItemsProcessed(state.iterations() * 12);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "write/16_albums_of_12").c_str(), [&cache, prefix](benchmark::State& state) {
    for (auto _ : state) {
      check(cache.write_batch([&]() -> Status {
        for (int i = 0; i < 16; ++i) {
          if (auto st = write_album(cache, next_bench_album_id(prefix)); !st) return st;
        }
        return {};
      }));
    }
    state.SetItemsProcessed(state.iterations() * 16 * 12);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "write/album_of_12_unchanged").c_str(), [&cache, prefix](benchmark::State& state) {
    const std::string id = next_bench_album_id(prefix);
    check(cache.write_batch([&] { return write_album(cache, id); }));
    for (auto _ : state) check(cache.write_batch([&] { return write_album(cache, id); }));
    state.SetItemsProcessed(state.iterations() * 12);
  })->Unit(benchmark::kMillisecond);
}

// The indexes of the base schema; every other index on these tables serves the figures above.
const std::set<std::string> kBaseIndexes = {
    "idx_tracks_rating", "idx_tracks_play_count", "idx_tracks_album", "idx_tracks_artist",
    "idx_tracks_genre", "idx_play_history_played_at", "idx_play_history_track",
    "idx_playlist_tracks_track", "idx_playlist_tracks_pl_pos"};

void drop_extra_indexes(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.string().c_str(), &raw);
  sqlite3_busy_timeout(raw, 5000);
  std::vector<std::string> names;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    if (!kBaseIndexes.contains(name)) names.push_back(name);
  }
  sqlite3_finalize(q);
  for (const auto& name : names) {
    fmt::print("dropping {}\n", name);
    exec(raw, "DROP INDEX " + name);
  }
  sqlite3_close(raw);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Library lib;
  lib.scale = scale_from_env();
  std::optional<halvo::testing::TempDir> temp;
  if (const char* keep = std::getenv("HALVO_BENCH_DIR")) {
    lib.dir = keep;
  } else {
    temp.emplace("halvo-bench");
    lib.dir = temp->path();
  }
  std::mt19937_64 rng(7);
  lib.vocabulary = make_vocabulary(rng, 4000);
  for (int64_t a = 0; a < lib.scale.artists; ++a) lib.artist_ids.push_back("ar" + std::to_string(a));

  const auto open_start = std::chrono::steady_clock::now();
  auto opened = Cache::open(lib.dir);
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error());
    return 1;
  }
  auto cache = std::move(*opened);
  fmt::print("opened the library file in {:.2f} s\n",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - open_start).count());
  auto stored = cache->get_sync_meta("bench_tracks");
  if (!stored || *stored != std::to_string(lib.scale.tracks)) {
    cache.reset();
    generate(lib);
    const auto start = std::chrono::steady_clock::now();
    auto reopened = Cache::open(lib.dir);
    if (!reopened) {
      fmt::print(stderr, "{}\n", reopened.error());
      return 1;
    }
    cache = std::move(*reopened);
    fmt::print("opened it, building every index, in {:.1f} s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  } else {
    fmt::print("reusing the library of {} tracks in {}\n", lib.scale.tracks, lib.dir.string());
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
