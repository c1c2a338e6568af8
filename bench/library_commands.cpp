// The library commands the page calls most, on the synthetic library (synthetic_library.h),
// measured as the page gets them: the handler with its lock and the written JSON.
//   stats/{week,month,all}   get_stats for each period
//   search_all/short_prefix  search_all for two typed letters
//   cover/cached_300px       get_cover_art_cached answered from a 300 px cover file
//   all_albums/{read,write,command}  get_all_albums for the Years view: the albums read from the
//                            cache, their JSON written, and the whole command (reply bytes counted)

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench_library.h"
#include "cache/covers.h"
#include "commands/cover_art.h"
#include "commands/library.h"
#include "commands/stats.h"
#include "state/state.h"
#include "subsonic/records_json.h"

namespace {

using halvo::state::StatePtr;

// About the size of a 300 x 300 JPEG cover.
constexpr std::size_t kCoverBytes = 40 * 1024;

template <class R>
void check(const R& r) {
  if (!r) {
    fmt::print(stderr, "command failed: {}\n", r.error());
    std::exit(1);
  }
}

void register_commands(const StatePtr& state, const halvo::testing::SyntheticLibrary& lib) {
  for (const char* period : {"week", "month", "all"}) {
    benchmark::RegisterBenchmark(fmt::format("stats/{}", period).c_str(), [state, period](
                                                                              benchmark::State& s) {
      for (auto _ : s) {
        auto r = halvo::commands::get_stats(state, period);
        check(r);
        benchmark::DoNotOptimize(r);
      }
    })->Unit(benchmark::kMillisecond);
  }
  const std::string prefix = lib.vocabulary[11].substr(0, 2);
  benchmark::RegisterBenchmark("search_all/short_prefix", [state, prefix](benchmark::State& s) {
    for (auto _ : s) {
      auto r = halvo::commands::search_all(state, prefix);
      check(r);
      benchmark::DoNotOptimize(r);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cover/cached_300px", [state](benchmark::State& s) {
    for (auto _ : s) {
      auto r = halvo::commands::get_cover_art_cached(state, "al-al7", 300);
      check(r);
      benchmark::DoNotOptimize(r);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("all_albums/read", [state](benchmark::State& s) {
    for (auto _ : s) {
      auto r = state->with_cache([](halvo::cache::Cache& c) { return c.get_all_albums(); });
      check(r);
      benchmark::DoNotOptimize(r);
    }
  })->Unit(benchmark::kMillisecond);
  auto albums = state->with_cache([](halvo::cache::Cache& c) { return c.get_all_albums(); });
  check(albums);
  benchmark::RegisterBenchmark("all_albums/write", [albums = *albums](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(halvo::subsonic::serialize(albums));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("all_albums/command", [state](benchmark::State& s) {
    std::size_t bytes = 0;
    for (auto _ : s) {
      auto r = halvo::commands::get_all_albums(state);
      check(r);
      bytes = r->json.size();
      benchmark::DoNotOptimize(r);
    }
    s.counters["reply_bytes"] = static_cast<double>(bytes);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvo::testing;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto bench = start_bench_library(&argc, argv);
  if (!bench) return 1;
  const SyntheticLibrary& lib = bench->lib;
  auto state = std::make_shared<halvo::state::AppState>(std::make_shared<halvo::state::Runtime>());
  state->cache.with([&](auto& c) { c = std::move(bench->cache); });
  state->app_dir.with([&](auto& d) { d = lib.dir; });

  std::filesystem::create_directories(lib.dir / halvo::cache::kCoversFolder);
  std::string cover(kCoverBytes, '\0');
  std::mt19937 rng(3);
  for (auto& c : cover) c = static_cast<char>(rng());
  // A JPEG's frame header stating 300 x 300, which covers are judged by; noise after it.
  const std::string_view frame("\xFF\xD8\xFF\xC0\x00\x11\x08\x01\x2C\x01\x2C\x03", 12);
  cover.replace(0, frame.size(), frame);
  check(halvo::cache::store_cached_cover(lib.dir, "al-al7", 300, cover));

  register_commands(state, lib);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
