#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace halvo::update {
namespace {

namespace fs = std::filesystem;

std::string errno_text() { return std::strerror(errno); }

// The package whose file list names `program`, compared by the file itself so that a listed
// "/bin/x" matches a program found at "/usr/bin/x" through the /bin link.
std::optional<std::string> owning_package(const fs::path& program, const fs::path& lists) {
  std::error_code ec;
  fs::directory_iterator it(lists, ec);
  if (ec) return std::nullopt;  // no package database: nothing is owned
  const std::string name = "/" + program.filename().string();
  for (const auto& entry : it) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.ends_with(name)) continue;
      std::error_code same_ec;
      if (fs::equivalent(line, program, same_ec)) {
        auto package = entry.path().stem().string();
        // Multi-architecture packages list as "<name>:<arch>.list".
        if (const auto colon = package.find(':'); colon != std::string::npos) {
          package.resize(colon);
        }
        return package;
      }
    }
  }
  return std::nullopt;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Status check_replaceable(const fs::path& program, const fs::path& package_lists) {
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(fmt::format("Halvo cannot update itself: its program file {} is not there",
                            program.string()));
  }
  if (auto package = owning_package(program, package_lists)) {
    return fail(fmt::format(
        "Halvo cannot update itself: {} belongs to the system package \"{}\"; update it with "
        "the system's package manager",
        program.string(), *package));
  }
  const auto folder = program.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return fail(fmt::format(
        "Halvo cannot update itself: this user may not write to {} ({}); install it where you "
        "may write, for example with `make install` into ~/.local",
        folder.string(), errno_text()));
  }
  return {};
}

Status replace_program(const fs::path& program, std::string_view bytes) {
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0) {
    return fail(fmt::format("Could not install the update: {}: {}", program.string(), errno_text()));
  }
  const auto folder = program.parent_path();
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return fail(fmt::format("Could not install the update: cannot write to {}: {}",
                            folder.string(), errno_text()));
  }
  const auto failed = [&](std::string_view step) {
    const auto text = fmt::format("Could not install the update: {} {}: {}", step, temp, errno_text());
    ::unlink(temp.c_str());
    return fail(text);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("writing");
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.get(), st.st_mode & 07777) != 0) return failed("setting the mode of");
  if (::fsync(file.get()) != 0) return failed("flushing");
  if (::close(file.release()) != 0) return failed("closing");
  if (::rename(temp.c_str(), program.c_str()) != 0) return failed("renaming");
  // The rename itself reaches the disk with the folder.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace halvo::update
