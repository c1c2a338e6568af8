/*
 * Builds a WAV file as a string: a 44-byte header, then one 16-bit sample after another. Numbers
 * are written byte by byte, lowest first, so the result does not depend on the machine's byte
 * order.
 */
#include "audio_fixture.h"

#include <cmath>
#include <cstdint>

namespace halvo::testing {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string make_wav(std::chrono::milliseconds length, int sample_rate) {
  // Multiplied in 64 bits and rounded down: 250 ms at 8000 Hz gives 2000 samples, 4000 bytes.
  const auto samples =
      static_cast<uint32_t>(static_cast<int64_t>(sample_rate) * length.count() / 1000);
  const uint32_t data_bytes = samples * 2;
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, static_cast<uint32_t>(sample_rate));
  put_u32(out, static_cast<uint32_t>(sample_rate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  constexpr double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < samples; ++i) {
    double v = std::sin(2.0 * kPi * 440.0 * i / sample_rate) * 8000.0;
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace halvo::testing
