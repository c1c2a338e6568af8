/*
 * Answers no at once when software rendering is requested, and otherwise yes as soon as one render
 * node opens for reading and writing.
 */
#include "platform/gpu.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <string>

namespace halvo::platform {

bool gpu_rendering_available(const std::filesystem::path& dri_dir, const char* always_software) {
  if (always_software != nullptr) {
    for (const char* yes : {"1", "true", "y", "yes"}) {
      if (g_ascii_strcasecmp(always_software, yes) == 0) return false;
    }
  }
  // A missing directory sets the error code and gives an empty walk, so the answer is false.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace halvo::platform
