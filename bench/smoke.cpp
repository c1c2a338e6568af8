#include <benchmark/benchmark.h>

#include <string>

#include "util/text.h"

// Cutting a long reply body for a log line must stay trivial next to the request itself.
static void BM_CutAtCharBoundary(benchmark::State& state) {
  std::string body(1 << 20, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvo::util::cut_at_char_boundary(body, 500));
  }
}
BENCHMARK(BM_CutAtCharBoundary);

BENCHMARK_MAIN();
