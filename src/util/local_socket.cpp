#include "util/local_socket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace halvo::util {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// The socket's address, with the folder handle it goes through when the path is too long; the
// handle is closed with it once the socket is bound or connected.
class Address {
 public:
  static Result<Address> of(const fs::path& folder, std::string_view name) {
    Address a;
    const std::string whole = (folder / name).string();
    std::string path = whole;
    if (whole.size() >= sizeof a.addr_.sun_path) {
      a.folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (a.folder_fd_ < 0) return fail(fmt::format("{}: {}", whole, errno_text(errno)));
      path = fmt::format("/proc/self/fd/{}/{}", a.folder_fd_, name);
      if (path.size() >= sizeof a.addr_.sun_path) {
        return fail(fmt::format("{}: the socket's name is longer than the system allows", whole));
      }
    }
    a.whole_ = whole;
    a.addr_.sun_family = AF_UNIX;
    std::memcpy(a.addr_.sun_path, path.c_str(), path.size() + 1);
    a.len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
  }
  Address(Address&& other) noexcept
      : addr_(other.addr_), len_(other.len_), folder_fd_(other.folder_fd_), whole_(other.whole_) {
    other.folder_fd_ = -1;
  }
  Address& operator=(Address&&) = delete;
  ~Address() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return len_; }
  const std::string& whole() const { return whole_; }
  // The text of a failure with `error`; a long path reached through /proc says so, since that is
  // where it can fail on a system without it.
  std::string failure(std::string_view step, int error) const {
    if (folder_fd_ >= 0 && error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      return fmt::format(
          "{}: the path is longer than a socket's may be ({} bytes) and /proc, through which the "
          "folder is reached, is not available",
          whole_, sizeof addr_.sun_path - 1);
    }
    return fmt::format("{}: {}: {}", whole_, step, errno_text(error));
  }

 private:
  Address() = default;
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  int folder_fd_ = -1;
  std::string whole_;
};

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

}  // namespace

Result<int> listen_in_folder(const fs::path& folder, std::string_view name, int backlog) {
  auto address = Address::of(folder, name);
  if (!address) return fail(address.error());
  if (::unlink(address->whole().c_str()) != 0 && errno != ENOENT) {
    return fail(address->failure("cannot remove the old socket", errno));
  }
  const int fd = new_socket();
  if (fd < 0) return fail(address->failure("socket", errno));
  if (::bind(fd, address->get(), address->size()) != 0 || ::listen(fd, backlog) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(address->failure("cannot listen", error));
  }
  return fd;
}

Result<int> connect_in_folder(const fs::path& folder, std::string_view name, int timeout_seconds) {
  auto address = Address::of(folder, name);
  if (!address) return fail(address.error());
  const int fd = new_socket();
  if (fd < 0) return fail(address->failure("socket", errno));
  // A local connect waits only while the listener's queue is full; the send time-out bounds it.
  const timeval timeout{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, address->get(), address->size()) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(address->failure("cannot connect", error));
  }
  return fd;
}

}  // namespace halvo::util
