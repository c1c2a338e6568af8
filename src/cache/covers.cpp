#include "cache/covers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/atomic_file.h"

namespace halvo::cache {
namespace {

bool replaced_in_name(char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::string cover_file_name(std::string_view key, int32_t size) {
  std::string name;
  name.reserve(key.size() + 12);
  for (char c : key) name.push_back(replaced_in_name(c) ? '_' : c);
  name += fmt::format("_{}", size);
  return name;
}

std::filesystem::path cover_cache_path(const std::filesystem::path& app_dir, std::string_view key,
                                       int32_t size) {
  return app_dir / kCoversFolder / cover_file_name(key, size);
}

std::optional<std::filesystem::path> find_cached_cover(const std::filesystem::path& app_dir,
                                                       std::string_view key, int32_t size) {
  auto path = cover_cache_path(app_dir, key, size);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return path;
}

Result<std::string> read_cached_cover(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Read cache error: {}", errno_text(errno)));
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(fmt::format("Read cache error: {}", errno_text(error)));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status store_cached_cover(const std::filesystem::path& app_dir, std::string_view key, int32_t size,
                          std::string_view bytes) {
  // Temporary names hold no "_", so they never take the name of a cover.
  util::AtomicWriteOptions options;
  options.temp_prefix = ".cover-";
  auto written = util::write_file_atomically(cover_cache_path(app_dir, key, size), bytes, options);
  if (!written) return fail(fmt::format("Write cover art error: {}", written.error().message));
  return {};
}

}  // namespace halvo::cache
