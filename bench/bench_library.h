#pragma once

// The start of the benchmarks that run on the synthetic library (synthetic_library.h): Google
// Benchmark's own flags are taken from the command line, then the library is opened in its
// folder, written first when the folder holds none of this scale.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <memory>

#include "synthetic_library.h"

namespace halvo::testing {

struct BenchLibrary {
  BenchFolder folder;
  SyntheticLibrary lib;
  std::unique_ptr<cache::Cache> cache;
};

// The opened library, or none when it cannot be opened (the reason is printed).
inline std::unique_ptr<BenchLibrary> start_bench_library(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  auto bench = std::make_unique<BenchLibrary>();
  bench->lib = synthetic_library(bench->folder.path());
  auto opened = open_synthetic_library(bench->lib);
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error());
    return nullptr;
  }
  bench->cache = std::move(*opened);
  return bench;
}

}  // namespace halvo::testing
