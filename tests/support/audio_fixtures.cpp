/*
 * Generates test signals and passes them through the ffmpeg program in both directions. Encoding
 * writes the samples to a raw file beside the output and lets ffmpeg convert it; decoding has
 * ffmpeg write raw floats beside the input and reads them back. Both wait for the child process
 * and turn a non-zero result into an error.
 */
#include "audio_fixtures.h"

#include <fmt/core.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace halvo::testing {

std::vector<int16_t> counter_frames(int64_t frames) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    // Frame 65537 gives 1 - 32768 = -32767 on the left and 1 + 1000 + 1 = 1002 on the right.
    out.push_back(static_cast<int16_t>((i & 0xffff) - 32768));
    out.push_back(static_cast<int16_t>((i >> 16) + 1000 * (i & 1) + 1));
  }
  return out;
}

// Undoes counter_frames: -32767 gives low = 1, which is odd, so 1002 - 1000 - 1 leaves high = 1
// and the index 65537. Silence (0, 0) gives high = -1 and is rejected.
int64_t counter_index(int16_t left, int16_t right) {
  const int64_t low = static_cast<int64_t>(left) + 32768;
  const int64_t odd = low & 1;
  const int64_t high = static_cast<int64_t>(right) - 1000 * odd - 1;
  if (high < 0 || high > 1000) return -1;
  return (high << 16) | low;
}

std::vector<int16_t> tone_frames(int64_t frames) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kFixtureRate;
    out.push_back(static_cast<int16_t>(9000 * std::cos(2 * M_PI * 440 * t)));
    out.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t)));
  }
  return out;
}

namespace {

// Runs the program without a shell, so paths and options need no quoting. Gives its exit status,
// 127 when it cannot be started, or -1 when it did not exit normally.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    // _exit skips the exit handlers and stream buffers inherited from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Status encode_fixture(const std::vector<int16_t>& frames, const std::vector<std::string>& args,
                      const std::filesystem::path& out) {
  const auto raw = out.string() + ".s16";
  {
    // The enclosing block closes the file, which flushes it before ffmpeg reads it.
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(frames.data()),
            static_cast<std::streamsize>(frames.size() * sizeof(int16_t)));
  }
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "s16le",
                                   "-ar",
                                   std::to_string(kFixtureRate),
                                   "-ac",
                                   std::to_string(kFixtureChannels),
                                   "-i",
                                   raw};
  // Options after -i and before the output path apply to the output.
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  const int rc = run(argv);
  // Removed before the status is checked, so it goes on failure too.
  std::filesystem::remove(raw);
  if (rc != 0) return fail(fmt::format("ffmpeg exited with {} for {}", rc, out.string()));
  return {};
}

Result<std::vector<float>> ffmpeg_decode(const std::filesystem::path& file) {
  const auto raw = file.string() + ".f32";
  const int rc = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file.string(), "-f",
                      "f32le", "-ac", "2", "-ar", std::to_string(kFixtureRate), raw});
  if (rc != 0) return fail(fmt::format("ffmpeg exited with {} decoding {}", rc, file.string()));
  const std::string bytes = read_file(raw);
  std::filesystem::remove(raw);
  // Rounds down to whole floats, so the copy never reads past the bytes.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace halvo::testing
