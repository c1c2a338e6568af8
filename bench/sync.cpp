// Full library walk from an in-process server that answers at once, as the command `sync_library`
// walks (no pauses, no stop tests): tracks per second of client-side work (requests, reply
// parsing, cache writes) and the process's peak memory after each size. The server builds each
// reply when asked, so neither side holds the whole library. The audio player that the state
// holds gets SDL's dummy driver: nothing here plays.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "cache/cache.h"
#include "fake_library_server.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/walks.h"
#include "temp_dir.h"

namespace {

namespace lib = halvo::testing::library;
using lib::FakeAlbum;
using lib::FakeReply;
using lib::FakeSong;

constexpr int kAlbumsPerArtist = 10;
constexpr int kTracksPerAlbum = 10;

bool smoke() { return std::getenv("HALVO_BENCH_SMOKE") != nullptr; }

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

int index_of(const std::string& id) { return std::atoi(id.c_str() + 2); }

FakeAlbum make_album(int album) {
  const std::string id = "al" + std::to_string(album);
  const std::string artist = "ar" + std::to_string(album / kAlbumsPerArtist);
  FakeAlbum a{id, "Album " + std::to_string(album), artist, {}};
  for (int t = 1; t <= kTracksPerAlbum; ++t) {
    a.songs.push_back({id + "-" + std::to_string(t),
                       "Track " + std::to_string(t) + " of album " + std::to_string(album), id,
                       artist, t});
  }
  return a;
}

// A library of `artists` artists, each with 10 albums of 10 tracks.
lib::FakeRoute generated_library(int artists) {
  using nlohmann::json;
  return [artists](const std::string& endpoint, const httplib::Params& params) -> FakeReply {
    auto it = params.find("id");
    const std::string id = it == params.end() ? "" : it->second;
    auto artist_name = [](int a) { return "Artist " + std::to_string(a); };
    if (endpoint == "getArtists") {
      json list = json::array();
      for (int a = 0; a < artists; ++a) {
        list.push_back({{"id", "ar" + std::to_string(a)},
                        {"name", artist_name(a)},
                        {"albumCount", kAlbumsPerArtist}});
      }
      return lib::ok_reply("artists",
                           {{"index", json::array({{{"name", "A"}, {"artist", list}}})}});
    }
    if (endpoint == "getArtist") {
      const int a = index_of(id);
      json albums = json::array();
      for (int i = 0; i < kAlbumsPerArtist; ++i) {
        albums.push_back(lib::album_json(make_album(a * kAlbumsPerArtist + i), artist_name(a)));
      }
      return lib::ok_reply("artist", {{"id", id}, {"name", artist_name(a)}, {"album", albums}});
    }
    if (endpoint == "getAlbum") {
      const FakeAlbum album = make_album(index_of(id));
      const std::string artist = artist_name(index_of(id) / kAlbumsPerArtist);
      json detail = lib::album_json(album, artist);
      json songs = json::array();
      for (const auto& s : album.songs) {
        songs.push_back(lib::song_json(s, album.name, artist));
      }
      detail["song"] = songs;
      return lib::ok_reply("album", detail);
    }
    return {404, "", "text/plain"};
  };
}

void BM_FullSync(benchmark::State& state) {
  const int artists = static_cast<int>(state.range(0));
  lib::FakeLibraryServer server({}, generated_library(artists));
  uint64_t tracks = 0;
  double seconds = 0;
  for (auto _ : state) {
    halvo::testing::TempDir dir("halvo-bench-sync");
    auto app_state =
        std::make_shared<halvo::state::AppState>(std::make_shared<halvo::state::Runtime>());
    app_state->client.with([&](auto& c) { c.emplace(server.base_url(), "u", "p"); });
    auto cache = halvo::cache::Cache::open(dir.path());
    if (!cache) {
      state.SkipWithError(cache.error().c_str());
      return;
    }
    app_state->cache.with([&](auto& c) { c = std::move(*cache); });

    halvo::sync::WalkHooks hooks;  // statuses nowhere, never stopped, no pauses
    hooks.status = [](const halvo::sync::SyncStatus&) {};
    const auto start = std::chrono::steady_clock::now();
    auto outcome = halvo::sync::full_sync(*app_state, hooks);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.end != halvo::sync::WalkEnd::Completed) {
      state.SkipWithError(outcome.error.c_str());
      return;
    }
    tracks += outcome.counts.tracks;
  }
  state.counters["tracks"] = static_cast<double>(tracks) / state.iterations();
  state.counters["tracks_per_s"] = static_cast<double>(tracks) / seconds;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

// Smaller sizes first, so that the peak memory after each size shows how it grows.
void sizes(benchmark::internal::Benchmark* b) {
  if (smoke()) {
    b->Arg(2);
  } else {
    b->Arg(20)->Arg(200);  // 2,000 and 20,000 tracks
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FullSync)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
