/*
 * Fills a cache folder with a large made-up music library for benchmarks, or reuses one that an
 * earlier run left there. The scale comes from the environment, and fixed seeds give the same
 * names and rows each time, apart from play times, which follow the clock. open_synthetic_library
 * opens the cache, looks for a marker holding the track count and, when it does not match, closes
 * the cache, lets generate write the file through plain SQLite and opens it again. Cache and raw
 * connection must take turns, because generate drops indexes and tables.
 */
#include "synthetic_library.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

namespace halvo::testing {
namespace {

// A fixed vocabulary of made-up words, so that titles share words the way real ones do.
std::vector<std::string> make_vocabulary(std::mt19937_64& rng, size_t count) {
  // All syllables are lowercase ASCII, which capitalised() relies on.
  static const char* kSyllables[] = {"ka", "lo", "mi",  "ne", "ru", "sa", "to", "vi", "an", "el",
                                     "or", "ba", "de",  "fi", "go", "hu", "ja", "ke", "li", "mo",
                                     "nu", "pa", "qui", "re", "si", "tu", "va", "we", "xo", "yu",
                                     "ze", "ar", "en",  "is", "ul", "oa", "ch", "st", "tr", "br"};
  std::uniform_int_distribution<int> syllable(0, std::size(kSyllables) - 1);
  std::uniform_int_distribution<int> length(2, 4);
  std::set<std::string> seen;
  std::vector<std::string> words;
  // Repeated words are thrown away and drawn again, so `count` must stay well below the number of
  // possible words; two syllables alone give up to 40 * 40 = 1600 combinations, three up to
  // 64,000. The vector keeps the order of drawing, so one seed gives one list.
  while (words.size() < count) {
    std::string w;
    for (int i = length(rng); i > 0; --i) w += kSyllables[syllable(rng)];
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

std::string words(std::mt19937_64& rng, const std::vector<std::string>& vocab, int n) {
  // The vocabulary must not be empty, or the upper bound would wrap round. Words are drawn
  // independently, so one may occur twice in a title.
  std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += capitalised(vocab[pick(rng)]);
  }
  return out;
}

// Fills the library file in bulk: the indexes are dropped, the rows written in one transaction
// by plain inserts, the full-text indexes rebuilt, and the plays added with their recorded times;
// the next open of the cache builds every index and the play sums again. The write rate through
// the upserts, as the sync writes, is measured on the full library by the write benchmarks.
void generate(const SyntheticLibrary& lib) {
  std::mt19937_64 rng(20240601);
  const SyntheticScale& s = lib.scale;
  sqlite3* raw = nullptr;
  sqlite3_open((lib.dir / "library.db").string().c_str(), &raw);
  sqlite3_busy_timeout(raw, 5000);
  {
    std::vector<std::string> names;
    sqlite3_stmt* q = nullptr;
    // Indexes without SQL text are those SQLite makes itself for PRIMARY KEY and UNIQUE
    // constraints, and it refuses to drop them.
    sqlite3_prepare_v2(raw,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                       -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    // The names are gathered first and the query finished, since SQLite does not drop an index
    // while a statement is still reading.
    sqlite3_finalize(q);
    for (const auto& name : names) exec_or_exit(raw, "DROP INDEX " + name);
    // The rows below bypass the cache's writes, which keep the play sums: without their tables
    // the next open makes them afresh from the rows.
    for (const char* table : {"play_totals", "artist_plays", "album_plays", "genre_plays"}) {
      exec_or_exit(raw, fmt::format("DROP TABLE IF EXISTS {}", table));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  // One transaction spares a commit, with its disk sync, for each row.
  exec_or_exit(raw, "BEGIN");
  // The running number keeps genre names distinct even when the words repeat: genre 3 is two words
  // followed by "3".
  std::vector<std::string> genres;
  for (int64_t g = 0; g < s.genres; ++g)
    genres.push_back(words(rng, lib.vocabulary, 1 + g % 2) + " " + std::to_string(g));

  sqlite3_stmt* ins_artist = nullptr;
  sqlite3_prepare_v2(
      raw, "INSERT INTO artists (id, name, album_count, cover_art) VALUES (?1, ?2, ?3, ?4)", -1,
      &ins_artist, nullptr);
  for (int64_t a = 0; a < s.artists; ++a) {
    const std::string name = words(rng, lib.vocabulary, 1 + a % 3);
    const std::string cover = "ar-" + lib.artist_ids[a];
    // SQLITE_TRANSIENT makes SQLite copy the text, as these strings are gone by the next round.
    sqlite3_bind_text(ins_artist, 1, lib.artist_ids[a].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins_artist, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // This is an average, not a count of the artist's albums, which are handed out at random
    // below: 80 albums and 20 artists store 4 for each.
    sqlite3_bind_int64(ins_artist, 3, s.albums / s.artists);
    sqlite3_bind_text(ins_artist, 4, cover.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins_artist);
    sqlite3_reset(ins_artist);
  }
  sqlite3_finalize(ins_artist);

  sqlite3_stmt* ins_album = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO albums (id, name, artist, artist_id, cover_art, song_count, "
                     "duration, year, genre, user_rating) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, NULL)",
                     -1, &ins_album, nullptr);
  sqlite3_stmt* ins_track = nullptr;
  sqlite3_prepare_v2(
      raw,
      "INSERT INTO tracks (id, title, album, album_id, artist, artist_id, track_num, year, genre, "
      "duration, "
      "bit_rate, cover_art, user_rating, disc_number, play_count, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      -1, &ins_track, nullptr);
  // Missing values are bound as NULL explicitly, because sqlite3_reset keeps the bindings and the
  // former row's value would otherwise be stored again.
  const auto bind_opt_text = [](sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v)
      sqlite3_bind_text(st, i, v->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, i);
  };
  const auto bind_opt_int = [](sqlite3_stmt* st, int i, std::optional<int64_t> v) {
    if (v)
      sqlite3_bind_int64(st, i, *v);
    else
      sqlite3_bind_null(st, i);
  };
  std::uniform_int_distribution<int64_t> pick_artist(0, s.artists - 1);
  // Draws 0 to 99, so a test such as `percent(rng) < 15` holds for about 15 rows in a hundred.
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> year(1960, 2024);
  std::uniform_int_distribution<int> duration(90, 600);
  std::uniform_int_distribution<int> plays(1, 100);
  std::uniform_int_distribution<int> rating(1, 5);
  std::uniform_int_distribution<int> day(0, 3650);
  // Runs on across albums, which makes the track ids t0, t1 and so on unique and lets plays name a
  // track by number alone.
  int64_t track_no = 0;
  for (int64_t al = 0; al < s.albums; ++al) {
    const std::string id = "al" + std::to_string(al);
    const std::string name = words(rng, lib.vocabulary, 1 + al % 3);
    const std::string& artist_id = lib.artist_ids[pick_artist(rng)];
    const std::string artist = "Artist " + artist_id;
    const std::string cover = "al-" + id;
    std::optional<int64_t> album_year;
    // About one album in twenty has no year, and its tracks then have none either.
    if (percent(rng) >= 5) album_year = year(rng);
    const std::string& genre = genres[al % genres.size()];
    // Divides the tracks left by the albums left, so the last album takes the whole remainder and
    // the total comes out exact: 100 tracks on 8 albums give four albums of 12 and then four of
    // 13.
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
      // Decided once per track, so that the artist's name and id are either both present or both
      // NULL.
      const bool has_artist = percent(rng) >= 2;
      const bool has_genre = percent(rng) >= 3;
      std::optional<int64_t> play_count;
      // A single draw splits the tracks three ways: about 45 in a hundred have 1 to 100 plays, 50
      // have zero, and 5 have no count at all, so that NULL and 0 both occur.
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
        // Starts in May 2014 and adds up to 3650 whole days, so dates reach May 2024 and all share
        // one time of day.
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
      bind_opt_text(ins_track, 6,
                    has_artist ? std::optional<std::string>(artist_id) : std::nullopt);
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
  // SQLite's datetime() turns the seconds into "YYYY-MM-DD HH:MM:SS" text in UTC.
  sqlite3_prepare_v2(
      raw, "INSERT INTO play_history (track_id, played_at) VALUES (?1, datetime(?2, 'unixepoch'))",
      -1, &ins, nullptr);
  const std::time_t now = std::time(nullptr);
  std::uniform_int_distribution<int64_t> when(now - 2 * 365 * 86400, now);
  // The favoured tracks are the first hundredth by number: with 1,000 tracks, t0 to t10. The
  // minimum of 1 keeps at least two in the range for tiny libraries.
  std::uniform_int_distribution<int64_t> hot(0, std::max<int64_t>(1, s.tracks / 100));
  std::uniform_int_distribution<int64_t> any(0, s.tracks - 1);
  for (int64_t i = 0; i < s.plays; ++i) {
    // Below 2 the play names a track that does not exist, such as "gone7"; from 2 to 59 it goes to
    // a favoured track, and from 60 on to any track, the favoured ones included.
    const int p = percent(rng);
    const std::string id =
        p < 2 ? "gone" + std::to_string(i) : "t" + std::to_string(p < 60 ? hot(rng) : any(rng));
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 2, when(rng));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec_or_exit(raw, "COMMIT");
  // The 'rebuild' command makes a full-text index anew from the stored rows, so it has to follow
  // the inserts.
  exec_or_exit(raw, "INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild')");
  exec_or_exit(raw, "INSERT INTO albums_fts(albums_fts) VALUES('rebuild')");
  exec_or_exit(raw, "INSERT INTO artists_fts(artists_fts) VALUES('rebuild')");
  // Written after the rows and the full-text indexes, so a run that exits earlier leaves no marker
  // for its scale and is not mistaken for a finished library.
  exec_or_exit(
      raw, fmt::format("INSERT OR REPLACE INTO sync_meta VALUES ('bench_tracks', '{}')", s.tracks));
  // Moves the write-ahead log into the main file and cuts the log to nothing, so the next open
  // does not start with a huge log to read.
  exec_or_exit(raw, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(raw);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("generated {} tracks on {} albums by {} artists in {} genres, {} plays, in {:.1f} s\n",
             s.tracks, s.albums, s.artists, s.genres, s.plays, secs);
}

}  // namespace

// A folder named by the variable lets a later run find and reuse the library; otherwise each
// object works in a temporary folder of its own.
BenchFolder::BenchFolder() {
  if (const char* keep = std::getenv("HALVO_BENCH_DIR")) {
    path_ = keep;
  } else {
    temp_.emplace("halvo-bench");
    path_ = temp_->path();
  }
}

// An explicit track count overrides the smoke setting, and text that is not a number reads as 0
// and is raised to 100.
SyntheticScale synthetic_scale_from_env() {
  int64_t tracks = 1'000'000;
  if (const char* smoke = std::getenv("HALVO_BENCH_SMOKE"); smoke && std::string(smoke) == "1") {
    tracks = 1'000;
  }
  if (const char* n = std::getenv("HALVO_BENCH_TRACKS"))
    tracks = std::max<int64_t>(100, std::atoll(n));
  // The values fill the struct by position. A million tracks give 80,000, 20,000, 400 and 200,000
  // after the track count; a thousand give 80, 20, 4 and 200. The lower bounds keep the divisions
  // and random ranges in generate() valid.
  return {tracks, std::max<int64_t>(8, tracks * 8 / 100), std::max<int64_t>(2, tracks / 50),
          std::min<int64_t>(400, std::max<int64_t>(4, tracks / 2500)), tracks / 5};
}

// Shifts the first byte by the distance between 'a' and 'A', so the word must start with a
// lowercase ASCII letter; an empty word comes back unchanged.
std::string capitalised(std::string w) {
  if (!w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// Ends the whole process with status 1, since measurements on a half-built library would mean
// nothing. Only the first 80 characters of the statement are printed.
void exec_or_exit(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "{}: {}\n", sql.substr(0, 80), err ? err : "?");
    sqlite3_free(err);
    std::exit(1);
  }
}

// Builds the words and artist ids without touching the file, so callers have the same ids whether
// the library is generated or reused.
SyntheticLibrary synthetic_library(std::filesystem::path dir) {
  SyntheticLibrary lib;
  lib.scale = synthetic_scale_from_env();
  lib.dir = std::move(dir);
  std::mt19937_64 rng(7);
  lib.vocabulary = make_vocabulary(rng, 4000);
  for (int64_t a = 0; a < lib.scale.artists; ++a)
    lib.artist_ids.push_back("ar" + std::to_string(a));
  return lib;
}

Result<std::unique_ptr<cache::Cache>> open_synthetic_library(const SyntheticLibrary& lib) {
  const auto open_start = std::chrono::steady_clock::now();
  // generate() creates none of the library's tables, so this first open has to come before it even
  // in an empty folder.
  auto opened = cache::Cache::open(lib.dir);
  if (!opened) return opened;
  fmt::print("opened the library file in {:.2f} s\n",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - open_start).count());
  // A marker that is missing, unreadable or for another track count leads to generating.
  auto stored = (*opened)->get_sync_meta("bench_tracks");
  if (stored && *stored == std::to_string(lib.scale.tracks)) {
    fmt::print("reusing the library of {} tracks in {}\n", lib.scale.tracks, lib.dir.string());
    return opened;
  }
  // Closes the cache before generate() opens the same file and changes its schema.
  opened->reset();
  generate(lib);
  const auto start = std::chrono::steady_clock::now();
  // Timed apart from the generation, because this open does the index building that the bulk
  // insert put off. A failure goes back to the caller unchanged.
  auto reopened = cache::Cache::open(lib.dir);
  if (reopened) {
    fmt::print("opened it, building every index, in {:.1f} s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return reopened;
}

}  // namespace halvo::testing
