// The player's figures: time to first audio streaming from the loopback fake server, seeking
// within a downloaded track, and the CPU spent while a FLAC track plays. Output goes to SDL's
// dummy driver, which consumes samples in real time like a sound card.
// HALVO_BENCH_SMOKE=1 runs each once on short tracks.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "audio/download.h"
#include "audio/player.h"
#include "audio_fixtures.h"
#include "fake_subsonic.h"
#include "subsonic/client.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using halvo::audio::AudioPlayer;
using Clock = std::chrono::steady_clock;

bool smoke() {
  const char* v = std::getenv("HALVO_BENCH_SMOKE");
  return v != nullptr && std::string(v) == "1";
}

double track_seconds() { return smoke() ? 3.0 : 240.0; }

struct Format {
  const char* file;
  std::vector<std::string> args;
};

const Format kMp3{"t.mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}};
const Format kFlac{"t.flac", {"-c:a", "flac"}};
const Format kAac{"t.m4a", {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"}};

// Encoded tracks are made once per run.
const std::string& track_bytes(const Format& f) {
  static std::map<std::string, std::string> made;
  auto& bytes = made[f.file];
  if (bytes.empty()) {
    halvo::testing::TempDir dir("halvo-bench");
    const auto frames = static_cast<int64_t>(track_seconds() * halvo::testing::kFixtureRate);
    if (auto s = halvo::testing::encode_fixture(halvo::testing::tone_frames(frames), f.args,
                                                dir / f.file);
        !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      std::abort();
    }
    bytes = halvo::testing::read_file(dir / f.file);
  }
  return bytes;
}

halvo::audio::StreamReader whole(const std::string& bytes) {
  auto buffer = std::make_shared<halvo::audio::StreamBuffer>(bytes.size());
  buffer->append(bytes);
  buffer->finish();
  return halvo::audio::StreamReader(buffer);
}

halvo::subsonic::Song song(const std::string& id) {
  halvo::subsonic::Song s;
  s.id = id;
  s.title = id;
  return s;
}

void BM_SeekWithinDownloadedTrack(benchmark::State& state, const Format* format) {
  auto player = AudioPlayer::create();
  if (auto s = player->play(whole(track_bytes(*format)), song("t")); !s) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> target(0.0, track_seconds() - 1.0);
  for (auto _ : state) {
    const double to = target(random);
    const auto t0 = Clock::now();
    auto sought = player->seek(to);
    const auto spent = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!sought) {
      state.SkipWithError(sought.error().c_str());
      return;
    }
    state.SetIterationTime(spent);
  }
}
BENCHMARK_CAPTURE(BM_SeekWithinDownloadedTrack, flac, &kFlac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekWithinDownloadedTrack, mp3, &kMp3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekWithinDownloadedTrack, aac, &kAac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// CPU of the whole process (decoder thread, output thread) per second of playback, as a
// percentage of one core.
void BM_CpuWhilePlayingFlac(benchmark::State& state) {
  const auto& bytes = track_bytes(kFlac);
  const auto listen = smoke() ? 200ms : 10s;
  for (auto _ : state) {
    auto player = AudioPlayer::create();
    if (auto s = player->play(whole(bytes), song("t")); !s) {
      state.SkipWithError(s.error().c_str());
      return;
    }
    std::this_thread::sleep_for(500ms);  // past the start, where the ring is filled at once
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(listen);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent_of_core"] = 100.0 * (cpu_seconds() - cpu0) / wall;
  }
}
BENCHMARK(BM_CpuWhilePlayingFlac)->Iterations(1)->Unit(benchmark::kSecond);

// From the start call (the stream request) to the first non-silent sample handed to the
// output; the counter `after_reply_head_ms` leaves out the wait for the server's reply head.
void BM_TimeToFirstAudio(benchmark::State& state, const Format* format) {
  halvo::testing::FakeSubsonicServer server;
  halvo::testing::FakeReply reply;
  reply.body = track_bytes(*format);
  reply.content_type = "audio/mpeg";
  server.reply("stream", reply);
  halvo::subsonic::SubsonicClient client(server.base_url(), server.user(), server.password());
  auto player = AudioPlayer::create();
  player->set_volume(1.0);
  double after_head_total = 0;
  for (auto _ : state) {
    // The steps of a start as the track start runs them: the player lock is not needed here,
    // nothing else uses this player.
    const auto t0 = Clock::now();
    auto start = player->begin_start();
    auto download = std::make_shared<halvo::audio::Download>(client, "t");
    start->attach(download);
    auto buffer = download->wait_for_head();
    const auto head_at = Clock::now();
    if (!buffer) {
      state.SkipWithError(buffer.error().c_str());
      return;
    }
    if (auto taken = player->take_over(*start); !taken || !*taken) {
      state.SkipWithError("the output did not open");
      return;
    }
    auto installed = player->install(*start, start->open(halvo::audio::StreamReader(*buffer)),
                                     download, song("t"));
    if (!installed || !*installed) {
      state.SkipWithError(installed ? "cancelled" : installed.error().c_str());
      return;
    }
    while (!player->first_audible_at()) std::this_thread::sleep_for(100us);
    const auto audible_at = *player->first_audible_at();
    state.SetIterationTime(std::chrono::duration<double>(audible_at - t0).count());
    after_head_total += std::chrono::duration<double, std::milli>(audible_at - head_at).count();
    player->stop();
  }
  state.counters["after_reply_head_ms"] =
      after_head_total / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_TimeToFirstAudio, mp3, &kMp3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 20);
BENCHMARK_CAPTURE(BM_TimeToFirstAudio, flac, &kFlac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 20);
BENCHMARK_CAPTURE(BM_TimeToFirstAudio, aac, &kAac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(smoke() ? 1 : 20);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
