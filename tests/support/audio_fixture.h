#pragma once

// Small audio files built in memory for tests that play something.

#include <chrono>
#include <string>

namespace halvo::testing {

// A WAV file (16-bit mono PCM, a 440 Hz tone) of the given length.
std::string make_wav(std::chrono::milliseconds length, int sample_rate = 8000);

}  // namespace halvo::testing
