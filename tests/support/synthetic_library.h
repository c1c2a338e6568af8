#pragma once

// The synthetic library of the benchmarks: by default 1,000,000 tracks on about 80,000 albums by
// 20,000 artists in 400 genres, with 200,000 plays over two years, written in bulk into a real
// cache file. Deterministic: the same scale always gives the same rows.
//
// HALVO_BENCH_SMOKE=1 makes it a thousandth of the size, HALVO_BENCH_TRACKS sets another size,
// and HALVO_BENCH_DIR keeps the library there to be reused by the next run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "temp_dir.h"
#include "util/result.h"

struct sqlite3;

namespace halvo::testing {

struct SyntheticScale {
  int64_t tracks;
  int64_t albums;
  int64_t artists;
  int64_t genres;
  int64_t plays;
};

struct SyntheticLibrary {
  SyntheticScale scale;
  std::filesystem::path dir;
  std::vector<std::string> vocabulary;  // the made-up words every name is built from
  std::vector<std::string> artist_ids;  // "ar0", "ar1", ...
};

// The folder for the library: HALVO_BENCH_DIR when set, else a temporary one.
class BenchFolder {
 public:
  BenchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<TempDir> temp_;
  std::filesystem::path path_;
};

SyntheticScale synthetic_scale_from_env();

// The library of the environment's scale in `dir` (not written yet).
SyntheticLibrary synthetic_library(std::filesystem::path dir);

// Opens the library's cache, writing the library first unless the folder already holds one of
// this scale. Prints what it did.
Result<std::unique_ptr<cache::Cache>> open_synthetic_library(const SyntheticLibrary& lib);

// "kalo" -> "Kalo"
std::string capitalised(std::string word);

// Runs one statement; a failure ends the program (benchmarks only).
void exec_or_exit(sqlite3* db, const std::string& sql);

}  // namespace halvo::testing
