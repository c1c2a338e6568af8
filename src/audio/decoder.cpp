#include "audio/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <optional>

#include "util/log.h"

namespace halvo::audio {

const char* const kAllowedFormats = "mp3,aac,flac,mov,mp4,m4a,ogg,wav,aiff,caf,matroska,webm";

const char* const kAllowedCodecs =
    "mp1,mp1float,mp2,mp2float,mp3,mp3float,aac,aac_fixed,alac,flac,vorbis,adpcm_ms,"
    "adpcm_ima_wav,adpcm_ima_qt,pcm_alaw,pcm_mulaw,pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_u16le,"
    "pcm_u16be,pcm_s24le,pcm_s24be,pcm_u24le,pcm_u24be,pcm_s32le,pcm_s32be,pcm_u32le,pcm_u32be,"
    "pcm_s64le,pcm_s64be,pcm_f16le,pcm_f24le,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be";

namespace {

// The read-ahead of the decoding stream.
constexpr int kIoBufferSize = 64 * 1024;
constexpr int64_t kMaxAnalyzeDuration = AV_TIME_BASE / 4;
// Seek targets past this are clamped; far beyond any track, small enough for exact integer
// sample arithmetic at any sample rate.
constexpr double kMaxSeekSeconds = 1e9;
// What real audio uses. The decoded-sample ring and the output are sized from the stream's own
// figures, so a header that declares anything else (500 MHz, 65,535 channels) is refused
// rather than believed.
constexpr int kMinSampleRate = 8'000;
constexpr int kMaxSampleRate = 768'000;
constexpr int kMaxChannels = 8;

std::string av_error_text(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof text);
  return text;
}

// FFmpeg must open nothing but our reader: a playlist or reference inside a stream that
// names a file or an address is refused here.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// FFmpeg's own messages go to our log (target halvo_lib::audio) instead of standard error:
// a damaged frame or a guessed duration is worth a debug line, not console noise.
void log_ffmpeg(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  static const auto logger = log::get("halvo_lib::audio");
  if (level <= AV_LOG_ERROR) {
    logger->info("ffmpeg: {}", text);
  } else {
    logger->debug("ffmpeg: {}", text);
  }
}

void route_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&log_ffmpeg); });
}

bool format_allowed(const char* name) {
  return name != nullptr && av_match_list(name, kAllowedFormats, ',') > 0;
}

bool rate_allowed(int rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
bool channels_allowed(int channels) { return channels >= 1 && channels <= kMaxChannels; }

// The reason a stream's declared shape is refused, or empty.
std::string shape_refused(int rate, int channels) {
  if (!rate_allowed(rate)) return fmt::format("unsupported sample rate {} Hz", rate);
  if (!channels_allowed(channels)) return fmt::format("unsupported channel count {}", channels);
  return {};
}

}  // namespace

struct Decoder::Impl {
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVStream* stream = nullptr;
  int stream_index = -1;
  int64_t origin_ts = 0;  // the stream time of sample 0

  int swr_in_format = -1;
  int swr_in_rate = 0;
  AVChannelLayout swr_in_layout{};
  AVChannelLayout out_layout{};

  int64_t skip_until = -1;  // after a seek: drop the samples before this index
  // MP4 states the exact length of the last packet (the encoder's end padding excluded);
  // FFmpeg applies the start trim itself but decodes the last frame whole.
  bool trim_to_packet_duration = false;
  bool draining = false;  // end of packets sent to the codec
  std::vector<float> scratch;

  // After the container is open: picks its audio stream, whose codec and shape must be allowed,
  // and sets every other stream aside. Answers the stream's decoder.
  Result<const AVCodec*> find_audio_stream();
  // Opens `decoder` for the stream and chooses the layout of the samples it gives out.
  Status open_codec(const AVCodec* decoder);

  // The decoded `frame` as interleaved floats at `rate` with `channels` channels, appended to
  // `out`; false when it gives no samples (a shape no real audio has, one that cannot be
  // converted, or samples before a seek's target). Releases the frame.
  bool take_frame(std::vector<float>& out, int rate, int channels);
  // A resampler from the shape of `frame`, the one in use when the shape is the same.
  bool resampler_for(const AVFrame& f, int rate);
  // How many of the `got` converted samples of `f` lie before a seek's target.
  int64_t samples_before_target(const AVFrame& f, int got, int rate);
  // Hands the codec the stream's next packet, or the end once there are none; Interrupted when
  // the read was interrupted.
  std::optional<Decoder::Step> send_next_packet(ReadOutcome::Kind& last_read);

  ~Impl() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    av_channel_layout_uninit(&swr_in_layout);
    av_channel_layout_uninit(&out_layout);
  }
};

Decoder::Decoder(StreamReader reader, ReadLimits limits)
    : reader_(std::move(reader)), limits_(std::move(limits)), impl_(std::make_unique<Impl>()) {}

Decoder::~Decoder() = default;

int Decoder::read_packet(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<Decoder*>(opaque);
  const ReadOutcome got = self->reader_.read(buf, static_cast<size_t>(size), self->limits_);
  self->last_read_ = got.kind;
  switch (got.kind) {
    case ReadOutcome::Data:
      return static_cast<int>(got.bytes);
    case ReadOutcome::End:
      return AVERROR_EOF;
    case ReadOutcome::Stalled:
      // The track ends with what arrived; closing stops the download at its next chunk.
      self->stalled_ = true;
      self->reader_.buffer()->close();
      return AVERROR_EOF;
    case ReadOutcome::Interrupted:
      return AVERROR_EXIT;
  }
  return AVERROR_EOF;
}

int64_t Decoder::seek_io(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Decoder*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const auto length = self->reader_.length();
    return length ? static_cast<int64_t>(*length) : AVERROR(ENOSYS);
  }
  SeekFrom from;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      from = SeekFrom::Start;
      break;
    case SEEK_CUR:
      from = SeekFrom::Current;
      break;
    case SEEK_END:
      from = SeekFrom::End;
      break;
    default:
      return AVERROR(EINVAL);
  }
  const auto pos = self->reader_.seek(from, offset);
  if (!pos || *pos > static_cast<uint64_t>(INT64_MAX)) return AVERROR(EIO);
  return static_cast<int64_t>(*pos);
}

Result<std::unique_ptr<Decoder>> Decoder::open(StreamReader reader, ReadLimits limits) {
  route_ffmpeg_log();
  std::unique_ptr<Decoder> self(new Decoder(std::move(reader), std::move(limits)));
  const auto failure = [&](const std::string& text) {
    if (self->stalled_)
      return fail("Stream error: timed out waiting for audio data from the server");
    return fail("Failed to decode audio: " + text);
  };

  if (auto opened = self->open_container(); !opened) return failure(opened.error());
  Impl& im = *self->impl_;
  auto codec = im.find_audio_stream();
  if (!codec) return failure(codec.error());
  if (auto opened = im.open_codec(*codec); !opened) return failure(opened.error());
  self->sample_rate_ = im.codec->sample_rate;
  self->channels_ = im.out_layout.nb_channels;
  return self;
}

Status Decoder::open_container() {
  // The container is read as a stream first: told that it may seek, FFmpeg's demuxers look
  // for tags and indexes at the end of the file and so wait for the whole download before the
  // first sample. A file that cannot be opened that way (an MP4 or CAF whose index sits at
  // the end) is opened again with seeking allowed. Seeking is switched on once it is open.
  auto streamed = open_input(false);
  if (!streamed) return fail(streamed.error());
  if (!streamed->empty()) {
    if (stalled_ || !reader_.seek(SeekFrom::Start, 0)) return fail(*streamed);
    auto seeking = open_input(true);
    if (!seeking) return fail(seeking.error());
    if (!seeking->empty()) return fail(*seeking);
  }
  Impl& im = *impl_;
  im.io->seekable = AVIO_SEEKABLE_NORMAL;
  format_name_ = im.fmt->iformat->name;
  im.trim_to_packet_duration = av_match_list(im.fmt->iformat->name, "mov", ',') > 0;
  return {};
}

Result<std::string> Decoder::open_input(bool seekable) {
  impl_ = std::make_unique<Impl>();
  Impl& im = *impl_;
  auto* io_buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (io_buffer == nullptr) return fail("out of memory");
  im.io = avio_alloc_context(io_buffer, kIoBufferSize, 0, this, &Decoder::read_packet, nullptr,
                             &Decoder::seek_io);
  if (im.io == nullptr) {
    av_free(io_buffer);
    return fail("out of memory");
  }
  im.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;

  // Probe first and check the container ourselves, so a refused format is never opened.
  const AVInputFormat* input_format = nullptr;
  int rc = av_probe_input_buffer2(im.io, &input_format, "", nullptr, 0, 0);
  if (rc < 0) return fail(av_error_text(rc));
  if (!format_allowed(input_format->name)) {
    return fail(fmt::format("unsupported format '{}'", input_format->name));
  }

  im.fmt = avformat_alloc_context();
  if (im.fmt == nullptr) return fail("out of memory");
  im.fmt->pb = im.io;
  im.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  im.fmt->io_open = &refuse_io_open;
  im.fmt->format_whitelist = av_strdup(kAllowedFormats);
  // Only audio decoders may run, also while the stream's parameters are probed.
  im.fmt->codec_whitelist = av_strdup(kAllowedCodecs);
  im.fmt->protocol_whitelist = av_strdup("none");
  // The stream's parameters come from its headers and first frames; reading seconds of audio
  // ahead only delays the start.
  im.fmt->max_analyze_duration = kMaxAnalyzeDuration;
  rc = avformat_open_input(&im.fmt, nullptr, input_format, nullptr);
  if (rc >= 0) rc = avformat_find_stream_info(im.fmt, nullptr);
  if (rc < 0) return av_error_text(rc);
  return std::string();
}

Result<const AVCodec*> Decoder::Impl::find_audio_stream() {
  const AVCodec* decoder = nullptr;
  const int rc = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc < 0 || decoder == nullptr) {
    return fail(rc == AVERROR_DECODER_NOT_FOUND ? "no decoder for the audio codec"
                                                : "no audio stream");
  }
  if (av_match_list(decoder->name, kAllowedCodecs, ',') <= 0) {
    return fail(fmt::format("unsupported codec '{}'", decoder->name));
  }
  stream_index = rc;
  stream = fmt->streams[rc];
  if (auto refused =
          shape_refused(stream->codecpar->sample_rate, stream->codecpar->ch_layout.nb_channels);
      !refused.empty()) {
    return fail(refused);
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != stream_index) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  origin_ts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  return decoder;
}

Status Decoder::Impl::open_codec(const AVCodec* decoder) {
  codec = avcodec_alloc_context3(decoder);
  if (codec == nullptr) return fail("out of memory");
  int rc = avcodec_parameters_to_context(codec, stream->codecpar);
  if (rc < 0) return fail(av_error_text(rc));
  codec->pkt_timebase = stream->time_base;
  codec->thread_count = 1;
  codec->codec_whitelist = av_strdup(kAllowedCodecs);
  rc = avcodec_open2(codec, decoder, nullptr);
  if (rc < 0) return fail(av_error_text(rc));
  const int in_channels = codec->ch_layout.nb_channels;
  if (auto refused = shape_refused(codec->sample_rate, in_channels); !refused.empty()) {
    return fail(refused);
  }

  if (codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&out_layout, &codec->ch_layout);
  } else {
    av_channel_layout_default(&out_layout, in_channels);
  }
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (packet == nullptr || frame == nullptr) return fail("out of memory");
  return {};
}

bool Decoder::Impl::resampler_for(const AVFrame& f, int rate) {
  AVChannelLayout in_layout{};
  if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f.ch_layout.nb_channels == 0) {
    av_channel_layout_default(&in_layout, std::max(f.ch_layout.nb_channels, 1));
  } else {
    av_channel_layout_copy(&in_layout, &f.ch_layout);
  }
  bool ready = true;
  if (swr == nullptr || f.format != swr_in_format || f.sample_rate != swr_in_rate ||
      av_channel_layout_compare(&in_layout, &swr_in_layout) != 0) {
    swr_free(&swr);
    const int rc =
        swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, rate, &in_layout,
                            static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
    if (rc < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      ready = false;
    } else {
      swr_in_format = f.format;
      swr_in_rate = f.sample_rate;
      av_channel_layout_uninit(&swr_in_layout);
      av_channel_layout_copy(&swr_in_layout, &in_layout);
    }
  }
  av_channel_layout_uninit(&in_layout);
  return ready;
}

int64_t Decoder::Impl::samples_before_target(const AVFrame& f, int got, int rate) {
  if (skip_until < 0) return 0;
  int64_t drop = 0;
  const int64_t ts = f.best_effort_timestamp;
  if (ts != AV_NOPTS_VALUE) {
    const int64_t start = av_rescale_q(ts - origin_ts, stream->time_base, AVRational{1, rate});
    drop = std::clamp<int64_t>(skip_until - start, 0, std::max(got, 0));
  }
  if (drop < got) skip_until = -1;
  return drop;
}

bool Decoder::Impl::take_frame(std::vector<float>& out, int rate, int channels) {
  AVFrame& f = *frame;
  // A frame that changes to a shape no real audio has, or one that cannot be converted, is
  // dropped.
  if (!rate_allowed(f.sample_rate) || f.ch_layout.nb_channels > kMaxChannels ||
      !resampler_for(f, rate)) {
    av_frame_unref(frame);
    return false;
  }
  const int capacity = swr_get_out_samples(swr, f.nb_samples);
  scratch.resize(static_cast<size_t>(std::max(capacity, 0)) * channels);
  auto* dst = reinterpret_cast<uint8_t*>(scratch.data());
  int got =
      swr_convert(swr, &dst, capacity, const_cast<const uint8_t**>(f.extended_data), f.nb_samples);
  if (trim_to_packet_duration && f.pkt_duration > 0 && got > 0) {
    const int64_t stated = av_rescale_q(f.pkt_duration, stream->time_base, AVRational{1, rate});
    got = static_cast<int>(std::min<int64_t>(got, stated));
  }
  const int64_t drop = samples_before_target(f, got, rate);
  av_frame_unref(frame);
  if (got <= 0 || drop >= got) return false;
  out.insert(out.end(), scratch.begin() + drop * channels,
             scratch.begin() + static_cast<int64_t>(got) * channels);
  return true;
}

std::optional<Decoder::Step> Decoder::Impl::send_next_packet(ReadOutcome::Kind& last_read) {
  if (av_read_frame(fmt, packet) < 0) {
    if (last_read == ReadOutcome::Interrupted) {
      last_read = ReadOutcome::Data;
      io->error = 0;
      io->eof_reached = 0;
      return Step::Interrupted;
    }
    draining = true;
    avcodec_send_packet(codec, nullptr);
    return std::nullopt;
  }
  if (packet->stream_index == stream_index) {
    avcodec_send_packet(codec, packet);  // a broken packet is skipped
  }
  av_packet_unref(packet);
  return std::nullopt;
}

Decoder::Step Decoder::decode(std::vector<float>& out) {
  Impl& im = *impl_;
  for (;;) {
    const int rc = avcodec_receive_frame(im.codec, im.frame);
    if (rc == 0) {
      if (im.take_frame(out, sample_rate_, channels_)) return Step::Samples;
      continue;
    }
    // A broken frame asks for the next packet rather than ending the track; once the codec has
    // been handed the end, nothing more comes.
    if (rc == AVERROR_EOF || im.draining) return Step::End;
    if (auto step = im.send_next_packet(last_read_)) return *step;
  }
}

Status Decoder::seek(double seconds) {
  Impl& im = *impl_;
  if (!(seconds > 0.0)) seconds = 0.0;  // also NaN
  seconds = std::min(seconds, kMaxSeekSeconds);
  const auto target = static_cast<int64_t>(std::llround(seconds * sample_rate_));
  const int64_t ts =
      av_rescale_q_rnd(target, AVRational{1, sample_rate_}, im.stream->time_base, AV_ROUND_DOWN) +
      im.origin_ts;
  last_read_ = ReadOutcome::Data;
  im.io->error = 0;
  im.io->eof_reached = 0;
  const int rc = av_seek_frame(im.fmt, im.stream_index, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return fail("Seek error: " + av_error_text(rc));
  avcodec_flush_buffers(im.codec);
  im.draining = false;
  im.skip_until = target;
  return {};
}

}  // namespace halvo::audio
