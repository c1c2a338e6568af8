#include "util/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace halvo::util {

InstanceLock InstanceLock::take(const std::filesystem::path& folder) {
  const auto file = folder / "halvo.lock";
  // Close-on-exec: a web process or a restarted program image must not carry the lock on.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return InstanceLock(Outcome::Failed, -1, file.string() + ": " + std::strerror(errno));
  }
  // A lock of the open file, not of the process: another open of the same file, even in this
  // process, is refused while this one holds it.
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return InstanceLock(Outcome::Taken, fd, {});
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return InstanceLock(Outcome::Held, -1, {});
  return InstanceLock(Outcome::Failed, -1, file.string() + ": " + std::strerror(error));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_),
      fd_(std::exchange(other.fd_, -1)),
      error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    outcome_ = other.outcome_;
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace halvo::util
