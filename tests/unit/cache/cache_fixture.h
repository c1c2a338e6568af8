#pragma once

// A real library file in a fresh folder, plus a second plain connection to the same file (see
// raw_db.h).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "raw_db.h"
#include "temp_dir.h"

namespace halvo::cache::testing {

using subsonic::Album;
using subsonic::Artist;
using subsonic::Song;

using halvo::testing::RawDb;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Cache::open(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    cache = std::move(*opened);
    raw = std::make_unique<RawDb>(dir.path() / "library.db");
  }

  halvo::testing::TempDir dir{"halvo-cache"};
  std::unique_ptr<Cache> cache;
  std::unique_ptr<RawDb> raw;
};

// Sets the process's time zone (TZ) while it lives, and restores the one before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

inline Song song(std::string id, std::string title) {
  Song s;
  s.id = std::move(id);
  s.title = std::move(title);
  return s;
}

inline Album album(std::string id, std::string name) {
  Album a;
  a.id = std::move(id);
  a.name = std::move(name);
  return a;
}

inline Artist artist(std::string id, std::string name) {
  Artist a;
  a.id = std::move(id);
  a.name = std::move(name);
  return a;
}

template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

// The full-text index agrees with its content table (SQLite 3.40's form of the check).
inline std::string fts_check(RawDb& raw, const std::string& table) {
  char* err = nullptr;
  const std::string sql =
      "INSERT INTO " + table + "(" + table + ", rank) VALUES('integrity-check', 1)";
  if (sqlite3_exec(raw.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "?";
    sqlite3_free(err);
    return text;
  }
  return "ok";
}

}  // namespace halvo::cache::testing
