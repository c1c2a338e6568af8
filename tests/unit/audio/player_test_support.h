#pragma once

// Shared pieces of the player tests: the output driver set through the environment, and a
// track fed whole (or in part) into a stream buffer.

#include <cstdlib>
#include <memory>
#include <string>

#include "audio/stream_buffer.h"
#include "subsonic/records.h"

namespace halvo::audio::test {

// Sets SDL's output driver for the players created while it lives.
class DriverEnv {
 public:
  explicit DriverEnv(const std::string& driver, const std::string& disk_file = "",
                     const std::string& disk_delay_ms = "0") {
    setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    if (!disk_file.empty()) setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", disk_delay_ms.c_str(), 1);
  }
  ~DriverEnv() {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }
};

inline subsonic::Song track(const std::string& id, std::optional<int64_t> duration = {}) {
  subsonic::Song s;
  s.id = id;
  s.title = "Title " + id;
  s.duration = duration;
  return s;
}

// A reader over `bytes`; the buffer is finished unless `finish` is false.
inline StreamReader reader_over(const std::string& bytes, bool finish = true) {
  auto buffer = std::make_shared<StreamBuffer>(bytes.size());
  buffer->append(bytes);
  if (finish) buffer->finish();
  return StreamReader(buffer);
}

}  // namespace halvo::audio::test
