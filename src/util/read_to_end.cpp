/*
 * Drains a descriptor from its current offset into a string, in reads of up to 64 KiB.
 */
#include "util/read_to_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace halvo::util {

Result<std::string> read_to_end(int fd) {
  std::string bytes;
  struct stat info {};
  // The size only saves regrowth: a pipe has none to give and a file can grow meanwhile, so the
  // loop alone decides where the end is.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace halvo::util
