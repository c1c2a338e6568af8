// The player's clock, transport and failures, with SDL's dummy driver (which plays in real
// time and writes nothing) or with no usable driver at all.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <ostream>
#include <thread>

#include "audio/player.h"
#include "audio_fixtures.h"
#include "eventually.h"
#include "player_test_support.h"
#include "temp_dir.h"
#include "test_clock.h"

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;
using halvo::testing::eventually;
using test::reader_over;
using test::track;

// `seconds` of the counter signal as 16-bit PCM in a WAV file.
std::string wav_bytes(double seconds, const std::string& name = "c.wav") {
  halvo::testing::TempDir dir("halvo-audio");
  const auto file = dir / name;
  const auto frames = static_cast<int64_t>(seconds * halvo::testing::kFixtureRate);
  EXPECT_TRUE(halvo::testing::encode_fixture(halvo::testing::counter_frames(frames),
                                             {"-c:a", "pcm_s16le"}, file));
  return halvo::testing::read_file(file);
}

// The same in Matroska, which opens from its first few kilobytes: the tests that cut the
// download short need the track to have started before the cut.
std::string mkv_bytes(double seconds) { return wav_bytes(seconds, "c.mkv"); }

// Thirty seconds: longer than any test here plays it.
const std::string& long_wav() {
  static const std::string bytes = wav_bytes(30);
  return bytes;
}

class PlayerControl : public ::testing::Test {
 protected:
  // A player on the test's clock.
  std::unique_ptr<AudioPlayer> player(PlayerOptions options = {}) {
    options.now = clock_.source();
    return AudioPlayer::create(std::move(options));
  }

  test::DriverEnv env_{"dummy"};
  halvo::testing::TestClock clock_;
};

TEST_F(PlayerControl, StartsIdleWithDefaultVolume) {
  auto p = AudioPlayer::create();
  EXPECT_TRUE(p->has_output());
  EXPECT_FALSE(p->is_playing());
  EXPECT_FALSE(p->current_track());
  EXPECT_EQ(p->position(), 0.0);
  EXPECT_FALSE(p->duration());
  EXPECT_FLOAT_EQ(p->volume(), 0.8f);
  EXPECT_FALSE(p->is_finished());
  EXPECT_TRUE(p->queue().tracks().empty());
  EXPECT_TRUE(p->seek(12.0));  // nothing to seek: success, no change
  EXPECT_EQ(p->position(), 0.0);
}

struct VolumeCase {
  std::string name;
  double in;
  float stored;
};

std::ostream& operator<<(std::ostream& os, const VolumeCase& c) { return os << c.name; }

class PlayerVolumeClamp : public ::testing::TestWithParam<VolumeCase> {
 protected:
  test::DriverEnv env_{"dummy"};
};

TEST_P(PlayerVolumeClamp, StoresTheClampedValue) {
  auto p = AudioPlayer::create();
  p->set_volume(GetParam().in);
  EXPECT_FLOAT_EQ(p->volume(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayerVolumeClamp,
    ::testing::Values(VolumeCase{"InRange", 0.25, 0.25f}, VolumeCase{"AboveOne", 1.7, 1.0f},
                      VolumeCase{"BelowZero", -0.2, 0.0f},
                      VolumeCase{"TooLargeForFloat", 1e300, 1.0f},
                      VolumeCase{"Infinity", std::numeric_limits<double>::infinity(), 1.0f},
                      VolumeCase{"MinusInfinity", -std::numeric_limits<double>::infinity(), 0.0f},
                      VolumeCase{"NaNKeepsVolume", std::nan(""), 0.8f}),
    [](const auto& info) { return info.param.name; });

// The clock is the audio played: the dummy output plays in real time, the test's clock jumps an
// hour whenever the audio must not move.
TEST_F(PlayerControl, PauseHoldsTheClockAndResumeContinues) {
  auto p = player();
  p->set_volume(0.3);
  ASSERT_TRUE(p->play(reader_over(long_wav()), track("a", 245)));
  EXPECT_TRUE(p->is_playing());
  EXPECT_EQ(p->duration(), 245);
  EXPECT_FLOAT_EQ(p->volume(), 0.3f);
  ASSERT_TRUE(eventually([&] { return p->position() >= 0.2; }));

  p->pause();
  EXPECT_FALSE(p->is_playing());
  const double paused_at = p->position();
  clock_.advance(1h);
  p->pause();  // a second pause adds nothing
  EXPECT_EQ(p->position(), paused_at);

  p->resume();
  EXPECT_TRUE(p->is_playing());
  EXPECT_GE(p->position(), paused_at);
  ASSERT_TRUE(eventually([&] { return p->position() >= paused_at + 0.2; }));
  const double before = p->position();
  EXPECT_LT(before, paused_at + 60.0) << "the paused hour was counted";
  p->resume();  // while playing: no jump back
  EXPECT_GE(p->position(), before);
}

TEST_F(PlayerControl, SeekWhilePausedSetsTheClockWhichWaitsForResume) {
  auto p = player();
  ASSERT_TRUE(p->play(reader_over(long_wav()), track("a")));
  p->pause();
  ASSERT_TRUE(p->seek(1.5));
  EXPECT_EQ(p->position(), 1.5);
  clock_.advance(1h);
  EXPECT_EQ(p->position(), 1.5);
  EXPECT_FALSE(p->is_playing());
  p->resume();
  EXPECT_TRUE(eventually([&] { return p->position() >= 1.7; }));
}

// Time in which no audio is played does not count: a process held still for a minute and a half
// (a laptop's suspend: the steady clock jumps) and a download slower than the music leave the
// clock where the audio stands, and it goes on with the audio.
TEST_F(PlayerControl, ClockCountsOnlyTheAudioPlayed) {
  const std::string& bytes = long_wav();
  // About the first second of the thirty; the download then waits.
  const std::size_t first = bytes.size() / 30;
  auto buffer = std::make_shared<StreamBuffer>(bytes.size());
  buffer->append(std::string_view(bytes).substr(0, first));
  auto p = player();
  ASSERT_TRUE(p->play(StreamReader(buffer), track("a", 30)));
  ASSERT_TRUE(eventually([&] { return p->first_audible_at().has_value(); }));
  clock_.advance(90s);
  EXPECT_LT(p->position(), 1.1);
  // The audio that arrived is played, and no more.
  ASSERT_TRUE(eventually([&] { return p->position() >= 0.9; }));
  EXPECT_FALSE(eventually([&] { return p->position() > 1.1; }, 300ms));
  EXPECT_TRUE(p->is_playing());

  buffer->append(std::string_view(bytes).substr(first));
  buffer->finish();
  EXPECT_TRUE(eventually([&] { return p->position() >= 1.3; }));
  p->stop();
}

struct SeekClampCase {
  std::string name;
  double in;
  double position;
};

std::ostream& operator<<(std::ostream& os, const SeekClampCase& c) { return os << c.name; }

class PlayerSeekClamp : public ::testing::TestWithParam<SeekClampCase> {
 protected:
  test::DriverEnv env_{"dummy"};
};

TEST_P(PlayerSeekClamp, ClampsBeforeConvertingAndKeepsAnswering) {
  auto p = AudioPlayer::create();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(1)), track("a")));
  p->pause();
  const auto sought = p->seek(GetParam().in);
  ASSERT_TRUE(sought) << sought.error();
  EXPECT_EQ(p->position(), GetParam().position);
  p->resume();
  EXPECT_TRUE(std::isfinite(p->position()));
  p->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayerSeekClamp,
    ::testing::Values(SeekClampCase{"Negative", -5, 0}, SeekClampCase{"NaN", std::nan(""), 0},
                      SeekClampCase{"PastTheEnd", 30, 30}, SeekClampCase{"Huge", 1e300, 1e9},
                      SeekClampCase{"Infinity", std::numeric_limits<double>::infinity(), 1e9}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlayerControl, StopKeepsQueueAndVolumeAndIsNotFinished) {
  auto p = AudioPlayer::create();
  p->queue().replace({track("q0"), track("q1")}, 1);
  p->set_volume(0.5);
  ASSERT_TRUE(p->play(reader_over(wav_bytes(1)), track("a", 60)));
  p->stop();
  EXPECT_FALSE(p->current_track());
  EXPECT_FALSE(p->is_playing());
  EXPECT_EQ(p->position(), 0.0);
  EXPECT_FALSE(p->duration());
  EXPECT_FALSE(p->is_finished());
  ASSERT_EQ(p->queue().tracks().size(), 2u);
  EXPECT_EQ(p->queue().tracks()[1].id, "q1");
  EXPECT_EQ(p->queue().current(), 1u);
  EXPECT_FLOAT_EQ(p->volume(), 0.5f);
  p->pause();  // without a track: nothing
  p->resume();
  EXPECT_FALSE(p->is_playing());
}

// A track that has played to its end is finished and no longer playing, and its clock stands
// where the track ended, whatever the transport does to it afterwards.
TEST_F(PlayerControl, FinishedTrackStopsPlayingAndItsClock) {
  auto p = player();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(0.2)), track("a", 1)));
  EXPECT_FALSE(p->is_finished());
  EXPECT_TRUE(p->is_playing());
  ASSERT_TRUE(eventually([&] { return p->is_finished(); }));
  EXPECT_FALSE(p->is_playing());
  const double at_end = p->position();
  EXPECT_GE(at_end, 0.2);
  EXPECT_LT(at_end, 1.0);
  clock_.advance(1h);
  EXPECT_DOUBLE_EQ(p->position(), at_end);

  p->resume();  // a resume changes neither the state nor the clock
  clock_.advance(1h);
  EXPECT_FALSE(p->is_playing());
  EXPECT_DOUBLE_EQ(p->position(), at_end);
  p->pause();
  EXPECT_DOUBLE_EQ(p->position(), at_end);
  p->resume();
  EXPECT_TRUE(p->seek(0.1));  // a finished track answers at once
  clock_.advance(1h);
  EXPECT_DOUBLE_EQ(p->position(), 0.1);
  EXPECT_TRUE(p->is_finished());
  EXPECT_EQ(p->current_track()->id, "a");
}

// The silence between tracks is measured from the moment the one before played out; a track
// left before its end (or no track at all) leaves nothing to measure.
TEST_F(PlayerControl, MeasuresTheSilenceAfterATrackThatPlayedOut) {
  auto p = player();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(0.2)), track("a", 1)));
  EXPECT_FALSE(p->silence_before());
  ASSERT_TRUE(eventually([&] { return p->is_finished(); }));
  clock_.advance(3s);
  ASSERT_TRUE(p->play(reader_over(long_wav()), track("b", 30)));
  ASSERT_TRUE(p->silence_before());
  EXPECT_GE(*p->silence_before(), 3s);

  ASSERT_TRUE(p->play(reader_over(long_wav()), track("c", 30)));  // "b" is left playing
  EXPECT_FALSE(p->silence_before());
  p->stop();
  EXPECT_FALSE(p->silence_before());
}

TEST_F(PlayerControl, RatingReachesOnlyTheCurrentTrack) {
  auto p = AudioPlayer::create();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(0.2)), track("a")));
  p->set_current_track_rating("b", 5);
  EXPECT_FALSE(p->current_track()->user_rating);
  p->set_current_track_rating("a", 0);
  EXPECT_EQ(p->current_track()->user_rating, 0);
}

TEST_F(PlayerControl, NegativeDurationCountsAsNone) {
  auto p = AudioPlayer::create();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(0.2)), track("a", -3)));
  EXPECT_FALSE(p->duration());
}

TEST(PlayerNoOutput, StartsWithoutADeviceAndEachPlayFails) {
  test::DriverEnv env("no-such-driver");
  auto p = AudioPlayer::create();
  EXPECT_FALSE(p->has_output());
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  buffer->append(wav_bytes(0.2));
  const auto started = p->play(StreamReader(buffer), track("a"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("Failed to open audio device: ", 0), 0u) << started.error();
  EXPECT_TRUE(buffer->closed());
  EXPECT_FALSE(p->current_track());
  EXPECT_FALSE(p->is_finished());
  EXPECT_FLOAT_EQ(p->volume(), 0.8f);
}

struct BadStreamCase {
  std::string name;
  std::string body;
  std::string error_prefix;
};

// A 16-bit PCM WAV file that declares `rate` and `channels`, with a little data after it.
std::string wav_declaring(uint32_t rate, uint16_t channels) {
  std::string out;
  const auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const uint32_t data_size = 64 * 1024;
  const uint16_t block_align = static_cast<uint16_t>(channels * 2);
  out += "RIFF";
  put(36 + data_size, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(channels, 2);
  put(rate, 4);
  put(static_cast<uint64_t>(rate) * block_align, 4);
  put(block_align, 2);
  put(16, 2);
  out += "data";
  put(data_size, 4);
  out.append(data_size, '\x01');
  return out;
}

std::ostream& operator<<(std::ostream& os, const BadStreamCase& c) { return os << c.name; }

class PlayerBadStream : public ::testing::TestWithParam<BadStreamCase> {
 protected:
  test::DriverEnv env_{"dummy"};
};

// The playlist rows name a local file and watch it: FFmpeg must refuse them without opening it.
TEST_P(PlayerBadStream, FailsToStartAndLeavesThePlayerIdle) {
  halvo::testing::TempDir dir("halvo-audio");
  const auto secret = dir / "secret.wav";
  { std::ofstream(secret) << wav_bytes(0.1); }
  std::string body = GetParam().body;
  for (size_t at; (at = body.find("{FILE}")) != std::string::npos;)
    body.replace(at, 6, secret.string());

  const int watch_fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch_fd, 0);
  ASSERT_GE(inotify_add_watch(watch_fd, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

  auto p = AudioPlayer::create();
  ASSERT_TRUE(p->play(reader_over(wav_bytes(1)), track("previous")));
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  buffer->append(body);
  buffer->finish();
  const auto started = p->play(StreamReader(buffer), track("bad"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind(GetParam().error_prefix, 0), 0u) << started.error();
  EXPECT_FALSE(p->current_track());
  EXPECT_FALSE(p->is_playing());
  EXPECT_FALSE(p->is_finished());
  EXPECT_TRUE(buffer->closed());

  char events[4096];
  EXPECT_LT(read(watch_fd, events, sizeof events), 0) << "the local file was opened";
  close(watch_fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayerBadStream,
    ::testing::Values(
        BadStreamCase{"JsonErrorBody",
                      R"({"subsonic-response":{"status":"failed","version":"1.16.1",)"
                      R"("error":{"code":70,"message":"not found"}}})",
                      "Failed to decode audio: "},
        BadStreamCase{"Empty", "", "Failed to decode audio: "},
        BadStreamCase{"HlsPlaylist",
                      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                      "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\nfile://{FILE}\n#EXTINF:10.0,\n"
                      "{FILE}\n#EXT-X-ENDLIST\n",
                      "Failed to decode audio: "},
        BadStreamCase{"ConcatScript", "ffconcat version 1.0\nfile '{FILE}'\nfile 'file:{FILE}'\n",
                      "Failed to decode audio: "},
        // Believed, these would size the decoded-sample ring at gigabytes.
        BadStreamCase{"DeclaresHalfAGigahertz", wav_declaring(500'000'000, 8),
                      "Failed to decode audio: unsupported sample rate 500000000 Hz"},
        BadStreamCase{"DeclaresFourKilohertz", wav_declaring(4'000, 2),
                      "Failed to decode audio: unsupported sample rate 4000 Hz"},
        BadStreamCase{"DeclaresNineChannels", wav_declaring(44'100, 9),
                      "Failed to decode audio: unsupported channel count 9"}),
    [](const auto& info) { return info.param.name; });

TEST(PlayerStreamShape, EdgesOfWhatRealAudioUsesPlay) {
  test::DriverEnv env("dummy");
  auto p = AudioPlayer::create();
  for (auto [rate, channels] : {std::pair<uint32_t, uint16_t>{8'000, 1}, {768'000, 8}}) {
    const auto started = p->play(reader_over(wav_declaring(rate, channels)), track("edge"));
    EXPECT_TRUE(started) << rate << " Hz, " << channels << " channels: " << started.error();
  }
}

TEST(PlayerCodecs, OnlyTheSupportedAudioDecodersRun) {
  test::DriverEnv env("dummy");
  halvo::testing::TempDir dir("halvo-audio");
  const auto tone = halvo::testing::tone_frames(halvo::testing::kFixtureRate / 2);
  auto p = AudioPlayer::create();

  // An audio codec outside the list, in a container that is on it.
  ASSERT_TRUE(halvo::testing::encode_fixture(tone, {"-c:a", "tta"}, dir / "t.mka"));
  const auto refused = p->play(reader_over(halvo::testing::read_file(dir / "t.mka")), track("tta"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to decode audio: unsupported codec 'tta'");

  // An MP3 that carries its cover as a picture stream plays; the picture is never decoded.
  ASSERT_TRUE(halvo::testing::encode_fixture(
      tone,
      {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-map", "0:a", "-map", "1:v", "-frames:v",
       "1", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-c:a", "libmp3lame",
       "-id3v2_version", "3"},
      dir / "cover.mp3"));
  const auto played =
      p->play(reader_over(halvo::testing::read_file(dir / "cover.mp3")), track("cover"));
  EXPECT_TRUE(played) << played.error();
}

TEST(PlayerStream, NoFirstBytesWithinTheTimeOutFailsTheStart) {
  test::DriverEnv env("dummy");
  auto p = AudioPlayer::create(PlayerOptions{100ms, 15s});
  auto buffer = std::make_shared<StreamBuffer>(std::nullopt);
  const auto started = p->play(StreamReader(buffer), track("a"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("Stream error: ", 0), 0u) << started.error();
  EXPECT_FALSE(p->current_track());
  EXPECT_TRUE(buffer->closed());
}

TEST(PlayerStream, StalledDownloadEndsTheTrack) {
  test::DriverEnv env("dummy");
  auto p = AudioPlayer::create(PlayerOptions{600s, 200ms});
  const std::string mkv = mkv_bytes(0.5);
  auto buffer = std::make_shared<StreamBuffer>(mkv.size());
  buffer->append(std::string_view(mkv).substr(0, mkv.size() / 2));
  ASSERT_TRUE(p->play(StreamReader(buffer), track("a")));
  ASSERT_TRUE(eventually([&] { return p->is_finished(); }));
  EXPECT_FALSE(buffer->append("more")) << "the download should have been stopped";
}

TEST(PlayerStream, ControlsStayImmediateWhileTheDownloadStalls) {
  test::DriverEnv env("dummy");
  auto p = AudioPlayer::create(PlayerOptions{600s, 600s});
  const std::string mkv = mkv_bytes(2);
  auto buffer = std::make_shared<StreamBuffer>(mkv.size());
  buffer->append(std::string_view(mkv).substr(0, 32768));
  ASSERT_TRUE(p->play(StreamReader(buffer), track("a")));
  // The first samples have been played: the decoder has read what arrived and now waits for
  // bytes that do not come.
  ASSERT_TRUE(eventually([&] { return p->first_audible_at().has_value(); }));

  auto controls = std::async(std::launch::async, [&] {
    p->pause();
    p->set_volume(0.1);
    (void)p->position();
    (void)p->is_finished();
    p->resume();
    p->stop();
  });
  ASSERT_EQ(controls.wait_for(10s), std::future_status::ready) << "a control waited for the stream";
  EXPECT_FALSE(p->current_track());
  EXPECT_FALSE(buffer->append("more"));
}

TEST(PlayerStream, ReplacingATrackClosesTheOldDownload) {
  test::DriverEnv env("dummy");
  auto p = AudioPlayer::create(PlayerOptions{600s, 600s});
  const std::string mkv = mkv_bytes(1);
  auto first = std::make_shared<StreamBuffer>(mkv.size());
  first->append(std::string_view(mkv).substr(0, 32768));
  ASSERT_TRUE(p->play(StreamReader(first), track("a")));
  ASSERT_TRUE(p->play(reader_over(mkv), track("b")));
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(p->current_track()->id, "b");
}

}  // namespace
}  // namespace halvo::audio
