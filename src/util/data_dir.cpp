#include "util/data_dir.h"

#include <cstdlib>

namespace halvo::util {

std::filesystem::path resolve_data_dir() {
  std::filesystem::path base;
  // A relative $XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / "halvo";
}

}  // namespace halvo::util
