#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace halvo::testing {

// Sets an environment variable for the life of the object, then restores what was there. TZ
// also reloads the time zone both ways, since the reentrant time functions do not look at the
// variable again by themselves.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
    reload();
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    reload();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void reload() const {
    if (std::strcmp(name_, "TZ") == 0) tzset();
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace halvo::testing
