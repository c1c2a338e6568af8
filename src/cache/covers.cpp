#include "cache/covers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string cover_file_name(std::string_view key, int32_t size) {
  std::string name;
  name.reserve(key.size() + 12);
  for (char c : key) name.push_back(replaced_in_name(c) ? '_' : c);
  name += fmt::format("_{}", size);
  return name;
}

std::filesystem::path cover_cache_path(const std::filesystem::path& app_dir,
                                       std::string_view key, int32_t size) {
  return app_dir / kCoversFolder / cover_file_name(key, size);
}

std::optional<std::filesystem::path> find_cached_cover(const std::filesystem::path& app_dir,
                                                       std::string_view key, int32_t size) {
  auto path = cover_cache_path(app_dir, key, size);
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return path;
}

Result<std::string> read_cached_cover(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Read cache error: {}", errno_text(errno)));
  std::string bytes;
  struct stat info{};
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

Status store_cached_cover(const std::filesystem::path& app_dir, std::string_view key,
                          int32_t size, std::string_view bytes) {
  const auto target = cover_cache_path(app_dir, key, size);
  // Temporary names hold no "_", so they never take the name of a cover.
  std::string temp_name = (app_dir / kCoversFolder / ".cover-XXXXXX").string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Write cover art error: {}", errno_text(errno)));
  TempFile temp(fd, temp_name);
  Status st = write_all(fd, bytes);
  // Synced before the rename, so that after a system crash the name never points at a file
  // whose bytes did not reach the disk.
  if (st && ::fsync(fd) != 0) st = fail(errno_text(errno));
  if (st) st = temp.close();
  if (st && ::rename(temp.path().c_str(), target.c_str()) != 0) st = fail(errno_text(errno));
  if (!st) return fail(fmt::format("Write cover art error: {}", st.error()));
  temp.keep();
  return {};
}

}  // namespace halvo::cache
