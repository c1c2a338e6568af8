// Sign-in's opening of the library, on the synthetic library (synthetic_library.h):
//   cache_open/{warm,cold}                the open alone (schema, migrations, full-text rebuilds)
//   sign_in/closed_whole/{warm,cold}      open_library on a file the program closed whole at its
//                                         last end: judged by its header
//   sign_in/not_closed_whole/{warm,cold}  open_library on any other (a crash, an earlier version):
//                                         judged by SQLite's check of the whole file, as every
//                                         sign-in was before
// Warm: the file's pages are in the system's memory; cold: they are dropped from it first.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench_library.h"
#include "cache/library_file.h"

namespace {

namespace fs = std::filesystem;
using halvo::cache::Cache;

std::unique_ptr<Cache> checked(halvo::Result<std::unique_ptr<Cache>> opened) {
  if (!opened) {
    fmt::print(stderr, "open failed: {}\n", opened.error());
    std::exit(1);
  }
  return std::move(*opened);
}

std::unique_ptr<Cache> signed_in(const fs::path& dir) {
  auto opened = halvo::cache::open_library(dir);
  if (!opened) return checked(halvo::fail(opened.error()));
  return std::move(opened->cache);
}

// Drops the library file's pages from the system's memory, as after a reboot.
void drop_from_memory(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Times `open` on `dir`, three times, warm and cold; `close` (not timed) leaves the file as the
// next open expects it, and runs once before the first.
void register_opens(const std::string& name, const fs::path& dir,
                    std::function<std::unique_ptr<Cache>(const fs::path&)> open,
                    std::function<void(std::unique_ptr<Cache>&)> close) {
  for (const bool cold : {false, true}) {
    benchmark::RegisterBenchmark(fmt::format("{}/{}", name, cold ? "cold" : "warm").c_str(),
                                 [=](benchmark::State& state) {
                                   auto before = open(dir);
                                   close(before);
                                   for (auto _ : state) {
                                     state.PauseTiming();
                                     if (cold) drop_from_memory(dir / "library.db");
                                     state.ResumeTiming();
                                     auto opened = open(dir);
                                     state.PauseTiming();
                                     close(opened);
                                     state.ResumeTiming();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvo::testing;
  auto bench = start_bench_library(&argc, argv);
  if (!bench) return 1;
  // Nothing of this process may hold the file while the sign-ins are measured.
  bench->cache.reset();
  const fs::path dir = bench->lib.dir;
  const auto dropped = [](std::unique_ptr<Cache>& cache) { cache.reset(); };
  register_opens(
      "cache_open", dir, [](const fs::path& d) { return checked(Cache::open(d)); }, dropped);
  register_opens("sign_in/closed_whole", dir, signed_in,
                 [](std::unique_ptr<Cache>& cache) { halvo::cache::close_library(cache); });
  register_opens("sign_in/not_closed_whole", dir, signed_in, dropped);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
