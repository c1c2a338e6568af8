#pragma once

// Audio files for the player's tests and benchmarks, encoded at run time with the `ffmpeg`
// program from signals generated here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"  // read_file
#include "util/result.h"

namespace halvo::testing {

constexpr int kFixtureRate = 48000;
constexpr int kFixtureChannels = 2;

// Stereo 16-bit frames where frame i holds (i & 0xffff) - 32768 on the left and
// (i >> 16) + 1000 * (i & 1) + 1 on the right: every frame names its own index, and none is
// silence.
std::vector<int16_t> counter_frames(int64_t frames);
// Frame index of one decoded stereo frame of the counter signal, or -1 when it is not one.
int64_t counter_index(int16_t left, int16_t right);

// A gentle two-tone signal for lossy codecs (a counter would be noise to them).
std::vector<int16_t> tone_frames(int64_t frames);

// Writes interleaved s16 stereo at kFixtureRate and encodes it with `ffmpeg` using `args`
// (codec and container options) into `out`. Fails with ffmpeg's exit status.
Status encode_fixture(const std::vector<int16_t>& frames, const std::vector<std::string>& args,
                      const std::filesystem::path& out);

// Decodes `file` with the `ffmpeg` program to interleaved f32 stereo at kFixtureRate.
Result<std::vector<float>> ffmpeg_decode(const std::filesystem::path& file);

}  // namespace halvo::testing
