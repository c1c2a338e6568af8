#pragma once

// One program per data folder: the first start holds an advisory lock on a file in the folder
// for as long as it runs, and a second start on the same folder finds it held. The kernel frees
// the lock when the holder ends, however it ends; programs the holder starts do not inherit it.

#include <filesystem>
#include <string>

namespace halvo::util {

class InstanceLock {
 public:
  enum class Outcome {
    Taken,  // this process holds the lock now
    Held,   // another process holds it
    Failed  // the lock file could not be opened or locked; `error()` says why
  };

  // Tries once, without waiting, to take the lock on `folder / "halvo.lock"`, creating the file
  // (owner-only) when it is missing. The folder must exist.
  static InstanceLock take(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // frees the lock when held

  Outcome outcome() const { return outcome_; }
  const std::string& error() const { return error_; }

 private:
  InstanceLock(Outcome outcome, int fd, std::string error)
      : outcome_(outcome), fd_(fd), error_(std::move(error)) {}

  Outcome outcome_;
  int fd_;
  std::string error_;
};

}  // namespace halvo::util
