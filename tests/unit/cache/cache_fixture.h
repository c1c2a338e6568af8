#pragma once

// A real library file in a fresh folder, plus a second plain connection to the same file for
// arranging rows the cache's own API cannot write and for checking what it stored.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "temp_dir.h"

namespace halvo::cache::testing {

using subsonic::Album;
using subsonic::Artist;
using subsonic::Song;

// A plain connection for arranging and inspecting rows.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  // Every row of the query, each column as text ("NULL" for null), joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) line += "|";
        const auto* text = sqlite3_column_text(stmt, i);
        line += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(line);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? std::string("<no row>") : r.front();
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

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
  const std::string sql = "INSERT INTO " + table + "(" + table + ", rank) VALUES('integrity-check', 1)";
  if (sqlite3_exec(raw.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "?";
    sqlite3_free(err);
    return text;
  }
  return "ok";
}

}  // namespace halvo::cache::testing
