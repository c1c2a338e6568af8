#include "util/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace halvo::util {
namespace {

namespace fs = std::filesystem;
using Step = AtomicWriteError::Step;

std::string errno_text(int error) { return std::generic_category().message(error); }

// The temporary file: its descriptor is closed, and the file removed unless it was renamed
// into place.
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
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string AtomicWriteError::describe() const {
  const auto step_text = [this] {
    switch (step) {
      case Step::Create:
        return "cannot write to";
      case Step::Write:
        return "writing";
      case Step::Mode:
        return "setting the mode of";
      case Step::Flush:
        return "flushing";
      case Step::Close:
        return "closing";
      case Step::Rename:
        return "renaming";
    }
    return "writing";
  };
  return fmt::format("{} {}: {}", step_text(), temp.string(), message);
}

std::expected<void, AtomicWriteError> write_file_atomically(const fs::path& target,
                                                            std::string_view bytes,
                                                            const AtomicWriteOptions& options) {
  const fs::path folder = target.parent_path();
  std::string temp_name = (folder / (options.temp_prefix + "XXXXXX")).string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(AtomicWriteError{Step::Create, folder, errno_text(errno)});
  TempFile temp(fd, temp_name);
  const auto failed = [&](Step step) {
    return std::unexpected(AtomicWriteError{step, temp.path(), errno_text(errno)});
  };
  if (!write_all(temp.fd(), bytes)) return failed(Step::Write);
  if (options.mode && ::fchmod(temp.fd(), *options.mode) != 0) return failed(Step::Mode);
  // Flushed before the rename, so that after a system crash the name never points at a file
  // whose bytes did not reach the disk.
  if (::fsync(temp.fd()) != 0) return failed(Step::Flush);
  if (!temp.close()) return failed(Step::Close);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return failed(Step::Rename);
  temp.keep();
  // The rename itself reaches the disk with the folder; a failure here changes nothing the
  // caller can act on.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace halvo::util
