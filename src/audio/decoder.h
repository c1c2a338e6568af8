#pragma once

// Decodes one track from a StreamReader with FFmpeg into interleaved 32-bit float samples at
// the source's sample rate. Only the containers and audio codecs the player supports are used,
// streams of 8 kHz to 768 kHz with 1 to 8 channels, and FFmpeg opens nothing but the reader:
// playlist formats that name other files or addresses are refused before they are opened.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/stream_buffer.h"
#include "util/result.h"

namespace halvo::audio {

// The demuxer names accepted by the probe (MPEG audio, ADTS AAC, FLAC, MP4, Ogg, WAV,
// AIFF/AIFC, CAF, Matroska/WebM).
extern const char* const kAllowedFormats;
// The only decoders that may run: MPEG audio layers I to III, AAC, ALAC, FLAC, Vorbis, PCM and
// ADPCM (Microsoft and IMA).
extern const char* const kAllowedCodecs;

class Decoder {
 public:
  enum class Step { Samples, End, Stalled, Interrupted };

  // Reads the first bytes to recognise the container and codec, waiting for the download
  // within `limits`. Fails "Stream error: {}" when the download stalls before the format is
  // known, "Failed to decode audio: {}" when the bytes are not a supported audio stream.
  static Result<std::unique_ptr<Decoder>> open(StreamReader reader, ReadLimits limits);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  const std::string& format_name() const { return format_name_; }
  const std::shared_ptr<StreamBuffer>& buffer() const { return reader_.buffer(); }

  // Limits for the reads from now on (the player adds its interrupt for seeks).
  void set_limits(ReadLimits limits) { limits_ = std::move(limits); }

  // Appends the next decoded samples to `out` (whole frames, interleaved). End: the stream is
  // over (also after a broken or cut-off body). Stalled: the download delivered nothing for
  // the stall time-out. Interrupted: the interrupt condition fired; call again or seek.
  Step decode(std::vector<float>& out);

  // Moves so that the next decoded sample is the one at `seconds` (clamped to >= 0); samples
  // between the container's seek point and the target are decoded and dropped.
  Status seek(double seconds);

 private:
  struct Impl;
  Decoder(StreamReader reader, ReadLimits limits);
  // Opens the container and reads the stream's parameters, first as a stream, then seeking.
  Status open_container();
  // One attempt at the container: answers an empty text once it is open, or why it could not be
  // opened this way (another may do); fails when no way can.
  Result<std::string> open_input(bool seekable);
  static int read_packet(void* opaque, uint8_t* buf, int size);
  static int64_t seek_io(void* opaque, int64_t offset, int whence);

  StreamReader reader_;
  ReadLimits limits_;
  std::unique_ptr<Impl> impl_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::string format_name_;
  ReadOutcome::Kind last_read_ = ReadOutcome::Data;
  bool stalled_ = false;
};

}  // namespace halvo::audio
