#pragma once

// Shared pieces of the player tests: the output driver set through the environment, and a
// track fed whole (or in part) into a stream buffer.

#include <memory>
#include <optional>
#include <string>

#include "audio/stream_buffer.h"
#include "scoped_env.h"
#include "subsonic/records.h"

namespace halvo::audio::test {

// Sets SDL's output driver for the players created while it lives.
class DriverEnv {
 public:
  explicit DriverEnv(const std::string& driver, const std::string& disk_file = "",
                     const std::string& disk_delay_ms = "0")
      : driver_("SDL_AUDIODRIVER", driver),
        disk_file_("SDL_DISKAUDIOFILE",
                   disk_file.empty() ? std::nullopt : std::optional<std::string>(disk_file)),
        disk_delay_("SDL_DISKAUDIODELAY", disk_delay_ms) {}

 private:
  halvo::testing::ScopedEnv driver_;
  halvo::testing::ScopedEnv disk_file_;
  halvo::testing::ScopedEnv disk_delay_;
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
