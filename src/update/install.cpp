/*
 * Guards and performs the replacement of the program file on disk. check_replaceable turns down a
 * missing file, a file that a dpkg list names and a folder without write access, in that order,
 * and writes nothing. replace_program repeats none of these tests beyond finding the file, so the
 * caller must run check_replaceable first.
 */
#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "util/atomic_file.h"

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
  // The leading slash makes this match whole file names: for "halvo", "/usr/bin/halvo" passes and
  // "/usr/bin/myhalvo" does not.
  const std::string name = "/" + program.filename().string();
  for (const auto& entry : it) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // This cheap text test keeps the file system lookup below to the few lines that end in the
      // right name.
      if (!line.ends_with(name)) continue;
      std::error_code same_ec;
      // With an error code passed, a listed path that no longer exists counts as no match instead
      // of throwing.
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

}  // namespace

Status check_replaceable(const fs::path& program, const fs::path& package_lists) {
  struct stat st {};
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
  // A rename needs write and search permission on the folder, not on the old file, so only the
  // folder is tested.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return fail(fmt::format(
        "Halvo cannot update itself: this user may not write to {} ({}); install it where you "
        "may write, for example with `make install` into ~/.local",
        folder.string(), errno_text()));
  }
  return {};
}

Status replace_program(const fs::path& program, std::string_view bytes) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    return fail(
        fmt::format("Could not install the update: {}: {}", program.string(), errno_text()));
  }
  util::AtomicWriteOptions options;
  options.temp_prefix = "." + program.filename().string() + ".update-";
  // The mask drops the file type bits and keeps the permissions: 0100755 becomes 0755.
  options.mode = st.st_mode & 07777;
  auto written = util::write_file_atomically(program, bytes, options);
  if (!written)
    return fail(fmt::format("Could not install the update: {}", written.error().describe()));
  return {};
}

}  // namespace halvo::update
