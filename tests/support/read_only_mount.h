#pragma once

// A folder made read-only for a test by mounting it onto itself read-only, undone when the object
// goes. Mounting needs root, whom a folder's own rights do not hold back.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace halvo::testing {

class ReadOnlyMount {
 public:
  // Fails with the reason when the folder cannot be mounted here.
  static Result<std::unique_ptr<ReadOnlyMount>> of(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return fail("mounting needs root");
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fail(std::string("cannot mount here: ") + std::strerror(errno));
    }
    std::unique_ptr<ReadOnlyMount> made(new ReadOnlyMount(folder));
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return fail(std::string("cannot make the mount read-only: ") + std::strerror(errno));
    }
    return made;
  }
  ~ReadOnlyMount() { ::umount2(folder_.c_str(), MNT_DETACH); }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

 private:
  explicit ReadOnlyMount(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace halvo::testing
