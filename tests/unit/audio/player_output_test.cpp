// What the player really writes to the output, checked through SDL's disk driver: lossless
// formats must come out bit-exact and in order, lossy ones like a reference decode.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/player.h"
#include "audio_fixtures.h"
#include "eventually.h"
#include "player_test_support.h"
#include "temp_dir.h"

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;
using halvo::testing::kFixtureRate;

constexpr int64_t kFrames = kFixtureRate * 2 + 321;  // a little over two seconds

struct FormatCase {
  std::string name;
  std::string file;
  std::vector<std::string> ffmpeg_args;
  bool lossless;
  bool keeps_source_length;  // encoder delay and padding trimmed
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

const std::vector<FormatCase> kFormats = {
    {"Wav", "c.wav", {"-c:a", "pcm_s16le"}, true, true},
    {"Flac", "c.flac", {"-c:a", "flac"}, true, true},
    {"AlacMp4", "c.m4a", {"-c:a", "alac"}, true, true},
    {"AlacCaf", "c.caf", {"-c:a", "alac"}, true, true},
    {"Aiff", "c.aiff", {"-c:a", "pcm_s16be"}, true, true},
    {"PcmMatroska", "c.mkv", {"-c:a", "pcm_s16le"}, true, true},
    {"FlacInOgg", "c.oga", {"-c:a", "flac", "-f", "ogg"}, true, true},
    {"Mp3Lame", "t.mp3", {"-c:a", "libmp3lame", "-b:a", "160k"}, false, true},
    {"AacMp4", "t.m4a", {"-c:a", "aac", "-movie_timescale", "48000"}, false, true},
    {"VorbisOgg", "t.ogg", {"-c:a", "libvorbis"}, false, true},
    {"AacAdts", "t.aac", {"-c:a", "aac", "-f", "adts"}, false, false},
    {"Mp2", "t.mp2", {"-c:a", "mp2", "-f", "mp2"}, false, false},
    {"AdpcmMsWav", "t_ms.wav", {"-c:a", "adpcm_ms"}, false, false},
    {"AdpcmImaWav", "t_ima.wav", {"-c:a", "adpcm_ima_wav"}, false, false},
    {"Mp3Matroska", "t.mka", {"-c:a", "libmp3lame"}, false, false},
    {"VorbisWebm", "t.webm", {"-c:a", "libvorbis"}, false, false},
    {"AacMatroska", "t_aac.mka", {"-c:a", "aac"}, false, false},
};

std::vector<float> read_floats(const std::filesystem::path& file) {
  const std::string bytes = halvo::testing::read_file(file);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Drops the silent frames: those the device wrote before the track started and after it
// ended, and the gaps where the unthrottled disk device outran the decoder. Neither signal
// holds a silent frame of its own.
std::vector<float> drop_silence(const std::vector<float>& s) {
  std::vector<float> out;
  out.reserve(s.size());
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == 0.0f && s[i + 1] == 0.0f) continue;
    out.push_back(s[i]);
    out.push_back(s[i + 1]);
  }
  return out;
}

std::vector<int64_t> counter_indexes(const std::vector<float>& s) {
  std::vector<int64_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const float l = s[i] * 32768.0f;
    const float r = s[i + 1] * 32768.0f;
    // Bit-exact means every sample is an exact 16-bit value.
    if (l != std::floor(l) || r != std::floor(r)) {
      out.push_back(-1);
    } else {
      out.push_back(
          halvo::testing::counter_index(static_cast<int16_t>(l), static_cast<int16_t>(r)));
    }
  }
  return out;
}

// Plays `bytes` to the end through the disk driver and answers what the device wrote.
std::vector<float> play_to_disk(const std::filesystem::path& out, const std::string& bytes,
                                const std::function<void(AudioPlayer&)>& after_start = {},
                                const std::string& delay_ms = "0", double volume = 1.0) {
  test::DriverEnv env("disk", out.string(), delay_ms);
  auto player = AudioPlayer::create();
  player->set_volume(volume);
  auto started = player->play(test::reader_over(bytes), test::track("1"));
  EXPECT_TRUE(started) << started.error();
  if (!started) return {};
  if (after_start) after_start(*player);
  EXPECT_TRUE(halvo::testing::eventually([&] { return player->is_finished(); }, 60s, 1ms));
  EXPECT_FALSE(player->is_playing());  // played to its end
  player.reset();                      // closes the device, which flushes the file
  return read_floats(out);
}

class PlayerOutput : public ::testing::TestWithParam<FormatCase> {
 protected:
  halvo::testing::TempDir dir_{"halvo-audio"};
};

TEST_P(PlayerOutput, PlaysEveryFrameOnceInOrder) {
  const auto& c = GetParam();
  const auto file = dir_ / c.file;
  const auto source =
      c.lossless ? halvo::testing::counter_frames(kFrames) : halvo::testing::tone_frames(kFrames);
  ASSERT_TRUE(halvo::testing::encode_fixture(source, c.ffmpeg_args, file));
  const auto played = drop_silence(play_to_disk(dir_ / "out.raw", halvo::testing::read_file(file)));

  if (c.lossless) {
    const auto indexes = counter_indexes(played);
    ASSERT_EQ(static_cast<int64_t>(indexes.size()), kFrames);
    for (int64_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(indexes[static_cast<size_t>(i)], i) << "at output frame " << i;
    }
    return;
  }
  auto reference = halvo::testing::ffmpeg_decode(file);
  ASSERT_TRUE(reference) << reference.error();
  auto expected = drop_silence(*reference);
  if (c.keeps_source_length) {
    // The reference decode keeps the encoder's padding at the end; the player drops it.
    ASSERT_EQ(static_cast<int64_t>(played.size() / 2), kFrames);
    ASSERT_GE(expected.size(), played.size());
    expected.resize(played.size());
  }
  ASSERT_EQ(played.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < played.size(); ++i)
    worst = std::max(worst, double(std::fabs(played[i] - expected[i])));
  EXPECT_LT(worst, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerOutput, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.name; });

class PlayerSeekOutput : public PlayerOutput {};

TEST_P(PlayerSeekOutput, StartsExactlyAtTheTargetAfterASeek) {
  const auto& c = GetParam();
  const auto file = dir_ / c.file;
  ASSERT_TRUE(
      halvo::testing::encode_fixture(halvo::testing::counter_frames(kFrames), c.ffmpeg_args, file));
  const double target_secs = 1.2345;
  const auto target = static_cast<int64_t>(std::llround(target_secs * kFixtureRate));
  // A throttled device (5 ms per buffer of 21 ms) so the seek lands while the track plays.
  const auto played = drop_silence(play_to_disk(
      dir_ / "out.raw", halvo::testing::read_file(file),
      [&](AudioPlayer& p) {
        const auto sought = p.seek(target_secs);
        EXPECT_TRUE(sought) << sought.error();
      },
      "5"));
  const auto indexes = counter_indexes(played);
  // What played before the seek is a run from frame 0; then exactly target..end.
  size_t jump = 0;
  while (jump < indexes.size() && indexes[jump] == static_cast<int64_t>(jump)) ++jump;
  ASSERT_LT(jump, static_cast<size_t>(target)) << "the seek came too late to be seen";
  ASSERT_EQ(indexes.size() - jump, static_cast<size_t>(kFrames - target));
  for (size_t i = jump; i < indexes.size(); ++i) {
    ASSERT_EQ(indexes[i], target + static_cast<int64_t>(i - jump)) << "at output frame " << i;
  }
}

std::vector<FormatCase> lossless_formats() {
  std::vector<FormatCase> out;
  for (const auto& c : kFormats)
    if (c.lossless) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerSeekOutput, ::testing::ValuesIn(lossless_formats()),
                         [](const auto& info) { return info.param.name; });

TEST(PlayerVolume, StoredVolumeScalesTheNextTrack) {
  halvo::testing::TempDir dir("halvo-audio");
  const auto file = dir / "c.wav";
  constexpr int64_t kShort = 4800;
  ASSERT_TRUE(halvo::testing::encode_fixture(halvo::testing::counter_frames(kShort),
                                             {"-c:a", "pcm_s16le"}, file));
  const auto played =
      drop_silence(play_to_disk(dir / "out.raw", halvo::testing::read_file(file), {}, "0", 0.5));
  const auto source = halvo::testing::counter_frames(kShort);
  ASSERT_EQ(played.size(), source.size());
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i], 0.5f * (static_cast<float>(source[i]) / 32768.0f)) << "at sample " << i;
  }
}

}  // namespace
}  // namespace halvo::audio
