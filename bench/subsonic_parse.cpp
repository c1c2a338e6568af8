// Reply parsing: a getAlbum reply with many tracks, read by the client's strict reader (envelope
// and records) against the JSON library's plain parse of the same text. Prints MB/s and
// records/s for both and their ratio. HALVO_BENCH_SMOKE=1 shrinks the reply for CI.

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "subsonic/envelope.h"
#include "subsonic/records.h"

namespace {

using halvo::subsonic::AlbumDetail;
using halvo::subsonic::parse_response;

// Only the first character is tested, so "1" and "10" both give 100 songs, while an unset, empty
// or other value gives 10,000. The variable is read again on each call, so it must not change
// during a run: the reply is built once, and its length is later compared with this count.
std::size_t song_count() {
  const char* smoke = std::getenv("HALVO_BENCH_SMOKE");
  return smoke && *smoke == '1' ? 100 : 10'000;
}

// Shaped like a real server's reply: camelCase keys, a few keys the records do not declare,
// non-ASCII titles with escapes.
const std::string& album_reply() {
  // The lambda runs on the first call only. The benchmarks take the reference before their loops,
  // which keeps the building out of the measured time.
  static const std::string text = [] {
    std::string s =
        R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome",)"
        R"("serverVersion":"0.53.0","openSubsonic":true,"album":{"id":"al-1","name":"Big Album",)"
        R"("artist":"Various","artistId":"ar-1","coverArt":"al-1","songCount":)" +
        std::to_string(song_count()) +
        R"(,"duration":2150000,"year":2021,"genre":"Rock","created":"2021-01-01T00:00:00Z","song":[)";
    for (std::size_t i = 0; i < song_count(); ++i) {
      if (i) s += ',';
      // Doubled braces become single ones in the output, and the raw strings leave the backslashes
      // in, so the parsers have real escapes to decode. For i = 99 this gives id tr-00000099,
      // Artist 2, track 20, duration 279 and playCount 49.
      s += fmt::format(
          R"({{"id":"tr-{0:08}","parent":"al-1","isDir":false,"title":"Track {0} \u00e9t\u00e9 \"live\"",)"
          R"("album":"Big Album","artist":"Artist {1}","track":{2},"year":2021,"genre":"Rock",)"
          R"("coverArt":"al-1","size":{3},"contentType":"audio/flac","suffix":"flac",)"
          R"("duration":{4},"bitRate":1411,"path":"Various/Big Album/{0:04} Track.flac",)"
          R"("discNumber":1,"created":"2021-01-01T00:00:00Z","albumId":"al-1","artistId":"ar-{1}",)"
          R"("type":"music","isVideo":false,"playCount":{5},"userRating":3,)"
          R"("replayGain":{{"trackGain":-6.5,"albumGain":-7.1}}}})",
          i, i % 97, i % 20 + 1, 30'000'000 + i, 180 + i % 120, i % 50);
    }
    s += R"(],"userRating":4}}})";
    return s;
  }();
  return text;
}

void BM_StrictReply(benchmark::State& state) {
  const std::string& text = album_reply();
  for (auto _ : state) {
    auto env = parse_response<AlbumDetail>(text, "album");
    // The count is compared so that a reader that loses songs cannot pass for a fast one. The
    // order matters: the payload is looked into only after the parse has succeeded.
    if (!env || !env->payload || env->payload->song->size() != song_count()) {
      state.SkipWithError("reply did not read");
      return;
    }
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * song_count()));
}

void BM_PlainLibraryParse(benchmark::State& state) {
  const std::string& text = album_reply();
  for (auto _ : state) {
    // Malformed text would throw here, so there is no result to test.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * song_count()));
}

BENCHMARK(BM_StrictReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibraryParse)->Unit(benchmark::kMillisecond);

// Mean wall time of one run. The time is tested after a run, so at least one happens and the
// division is never by zero. With runs of 30 ms and the 2000 ms budget it stops after 67 runs, at
// 2010 ms.
template <class F>
double seconds_per_run(F&& run) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  auto start = Clock::now();
  do {
    run();
    ++runs;
  } while (Clock::now() - start < std::chrono::milliseconds(song_count() > 1000 ? 2000 : 50));
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string& text = album_reply();
  double strict = seconds_per_run(
      [&] { benchmark::DoNotOptimize(parse_response<AlbumDetail>(text, "album")); });
  double plain = seconds_per_run([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
  double mb = static_cast<double>(text.size()) / 1e6;
  fmt::print("reply: {} songs, {:.2f} MB\n", song_count(), mb);
  fmt::print("strict reader:  {:8.1f} MB/s {:10.0f} songs/s\n", mb / strict, song_count() / strict);
  fmt::print("plain parse:    {:8.1f} MB/s {:10.0f} songs/s\n", mb / plain, song_count() / plain);
  // Above 1 the strict reader is the slower one. The goal is only printed; the exit code does not
  // depend on it.
  fmt::print("strict / plain time ratio: {:.2f} (goal: at most 2)\n", strict / plain);
  return 0;
}
