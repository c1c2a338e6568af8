#pragma once

// The environment is one per process: a test that changes a variable puts it back.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halvo::testing {

// Sets (or, given none, removes) one environment variable while it lives; afterwards the
// variable holds what it held before, or is unset again. TZ also reloads the time zone both
// ways, since the reentrant time functions do not look at the variable again by themselves.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the one from before the object still comes back at the end.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace halvo::testing
