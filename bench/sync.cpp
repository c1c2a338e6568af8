// Full library walk from an in-process server that answers at once, as the command `sync_library`
// walks (no pauses, no stop tests): tracks per second of client-side work (requests, reply
// parsing, cache writes) and the process's peak memory after each size, into an empty library
// and again over the library it filled. The server builds each
// reply when asked, so neither side holds the whole library. The audio player that the state
// holds gets SDL's dummy driver: nothing here plays.
//
// The huge-album walk syncs one album of minimal songs (HALVO_BENCH_HUGE_ALBUM songs, a million
// by default) that the server streams as it writes it, while another thread records a play every
// 20 ms as the command `record_play` does: the process's peak memory, the longest a play waited
// for the library, and the size of the write-ahead log after the walk and after the library is
// closed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double file_mb(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0.0 : static_cast<double>(size) / 1048576.0;
}

// A state signed in to the server at `base_url`, with its cache in `folder`; none, and the
// benchmark skipped, when the cache does not open.
std::shared_ptr<halvo::state::AppState> signed_in(benchmark::State& state,
                                                  const std::string& base_url,
                                                  const std::filesystem::path& folder) {
  auto app_state =
      std::make_shared<halvo::state::AppState>(std::make_shared<halvo::state::Runtime>());
  app_state->client.with([&](auto& c) { c.emplace(base_url, "u", "p"); });
  auto cache = halvo::cache::Cache::open(folder);
  if (!cache) {
    state.SkipWithError(cache.error().c_str());
    return nullptr;
  }
  app_state->cache.with([&](auto& c) { c = std::move(*cache); });
  return app_state;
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

// One full walk, timed: into an empty cache, or (`again`) over the cache that a first walk
// filled, as the background sync walks every six hours, judging every stored row against the
// server's listing at its end.
void run_full_sync(benchmark::State& state, bool again) {
  const int artists = static_cast<int>(state.range(0));
  lib::FakeLibraryServer server({}, generated_library(artists));
  uint64_t tracks = 0;
  double seconds = 0;
  for (auto _ : state) {
    halvo::testing::TempDir dir("halvo-bench-sync");
    auto app_state = signed_in(state, server.base_url(), dir.path());
    if (!app_state) return;

    halvo::sync::WalkHooks hooks;  // statuses nowhere, never stopped, no pauses
    hooks.status = [](const halvo::sync::SyncStatus&) {};
    if (again) {
      auto first = halvo::sync::full_sync(*app_state, hooks);
      if (first.end != halvo::sync::WalkEnd::Completed) {
        state.SkipWithError(first.error.c_str());
        return;
      }
    }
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

void BM_FullSync(benchmark::State& state) { run_full_sync(state, false); }
void BM_FullSyncAgain(benchmark::State& state) { run_full_sync(state, true); }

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
BENCHMARK(BM_FullSyncAgain)->Apply(sizes);

// One artist with one album of `songs` songs of the fewest fields a song may have. The album's
// reply is written as it is sent, so the server holds no copy of it.
class HugeAlbumServer {
 public:
  explicit HugeAlbumServer(int songs) : songs_(songs) {
    server_.Get(R"(/rest/([A-Za-z0-9]+)(\.view)?)",
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HugeAlbumServer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr std::string_view kHead =
      R"({"subsonic-response":{"status":"ok","version":"1.16.1",)";

  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string endpoint = req.matches[1];
    std::string body;
    if (endpoint == "getArtists") {
      body = std::string(kHead) +
             R"("artists":{"index":[{"name":"H","artist":[{"id":"ar1","name":"Huge"}]}]}}})";
    } else if (endpoint == "getArtist") {
      body = std::string(kHead) +
             R"("artist":{"id":"ar1","name":"Huge","album":[{"id":"al1","name":"Huge album"}]}}})";
    } else if (endpoint == "getAlbum") {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        std::string chunk =
            std::string(kHead) + R"("album":{"id":"al1","name":"Huge album","song":[)";
        for (int i = 0; i < songs_; ++i) {
          if (i) chunk.push_back(',');
          chunk += R"({"id":"s)" + std::to_string(i) + R"(","title":"t"})";
          if (chunk.size() >= 1 << 16) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
            chunk.clear();
          }
        }
        chunk += "]}}}";
        sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      });
      return;
    } else {
      res.status = 404;
      return;
    }
    res.set_content(body, "application/json");
  }

  const int songs_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Records a play every 20 ms, as the command `record_play` does, until stopped: how many, and
// the longest time one took from asking for the library to having written.
struct PlayProbe {
  explicit PlayProbe(halvo::state::AppState& app_state)
      : thread([this, &app_state] {
          while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto asked = std::chrono::steady_clock::now();
            auto recorded =
                app_state.with_cache([](halvo::cache::Cache& c) { return c.record_play("s0"); });
            const std::chrono::duration<double, std::milli> waited =
                std::chrono::steady_clock::now() - asked;
            if (!recorded && error.empty()) error = recorded.error();
            if (done.load()) break;  // this one may have waited for the end, not for a part
            longest_wait_ms = std::max(longest_wait_ms, waited.count());
            ++plays;
          }
        }) {}
  void stop() {
    done.store(true);
    thread.join();
  }

  std::atomic<bool> done{false};
  double longest_wait_ms = 0;
  int plays = 0;
  std::string error;
  std::thread thread;  // last: starts once the fields above are ready
};

void BM_HugeAlbum(benchmark::State& state) {
  const int songs = static_cast<int>(state.range(0));
  HugeAlbumServer server(songs);
  for (auto _ : state) {
    halvo::testing::TempDir dir("halvo-bench-huge-album");
    auto app_state = signed_in(state, server.base_url(), dir.path());
    if (!app_state) return;
    const double rss_before = rss_mb();

    // The same plays with the library idle show what the machine's own delays add.
    PlayProbe idle(*app_state);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle.stop();
    PlayProbe during(*app_state);

    const auto start = std::chrono::steady_clock::now();
    auto summary = halvo::sync::sync_library(*app_state);  // the command's walk, then its upkeep
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    during.stop();
    if (!summary || !during.error.empty()) {
      state.SkipWithError(summary ? during.error.c_str() : summary.error().c_str());
      return;
    }
    const auto log_file = dir.path() / "library.db-wal";
    state.counters["walk_s"] = seconds;
    state.counters["rss_before_MB"] = rss_before;
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["plays_during_walk"] = during.plays;
    state.counters["longest_play_wait_ms"] = during.longest_wait_ms;
    state.counters["longest_idle_play_wait_ms"] = idle.longest_wait_ms;
    state.counters["wal_after_sync_MB"] = file_mb(log_file);
    state.counters["db_MB"] = file_mb(dir.path() / "library.db");
    app_state->cache.with([](auto& c) { c.reset(); });  // as the program closes it at its end
    state.counters["wal_after_close_MB"] = file_mb(log_file);
  }
}
BENCHMARK(BM_HugeAlbum)
    ->Arg(smoke() ? 2000
                  : (std::getenv("HALVO_BENCH_HUGE_ALBUM")
                         ? std::atoi(std::getenv("HALVO_BENCH_HUGE_ALBUM"))
                         : 1'000'000))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
