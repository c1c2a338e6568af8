#pragma once

// A signed-in application state for the sync tests: a real cache in a temporary folder, a
// client of the fake library server, and the statuses the sync sends, as they arrive.

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "fake_library_server.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/status.h"
#include "temp_dir.h"
#include "util/log.h"

namespace halvo::sync::testing {

using halvo::testing::library::Fault;
using halvo::testing::library::FakeAlbum;
using halvo::testing::library::FakeArtist;
using halvo::testing::library::FakeLibrary;
using halvo::testing::library::FakeLibraryServer;
using halvo::testing::library::FakePlaylist;
using halvo::testing::library::FakeSong;

// Alpha has two albums (2 and 3 tracks), Beta one (1 track), Gamma none.
inline FakeLibrary small_library() {
  FakeLibrary lib;
  auto album = [&](std::string id, std::string artist, int tracks) {
    FakeAlbum a{id, "Album " + id, artist, {}};
    for (int t = 1; t <= tracks; ++t) {
      a.songs.push_back({id + "-t" + std::to_string(t), "Song " + id + "." + std::to_string(t), id,
                         artist, t});
    }
    lib.albums[id] = a;
  };
  album("al1", "ar1", 2);
  album("al2", "ar1", 3);
  album("al3", "ar2", 1);
  lib.artists = {{"ar1", "Alpha", {"al1", "al2"}},
                 {"ar2", "Beta", {"al3"}},
                 {"ar3", "Gamma", {}}};
  lib.newest = {"al3", "al2", "al1"};
  return lib;
}

// The records one log target writes while this object lives, as "level text".
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : logger_(halvo::log::get(target)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)),
        level_(logger_->level()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(level_);
  }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

class SyncTest : public ::testing::Test {
 protected:
  explicit SyncTest(FakeLibrary library = small_library()) : server_(std::move(library)) {}

  void SetUp() override {
    state_ = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
    state_->client.with([&](auto& c) { c.emplace(server_.base_url(), "alice", "wonderland"); });
    install_cache(dir_.path());
    state_->set_event_sink([this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(event + " " + payload);
    });
  }

  // Every loop a test started has ended before the next test begins.
  void TearDown() override { state_->end_sync(); }

  // Opens the cache in `folder` and installs it, closing the one before.
  void install_cache(const std::filesystem::path& folder) {
    auto opened = cache::Cache::open(folder);
    ASSERT_TRUE(opened) << opened.error();
    state_->cache.with([&](auto& c) { c = std::move(*opened); });
    cache_dir_ = folder;
  }

  template <class F>
  auto with_cache(F&& step) {
    return state_->with_cache([&](cache::Cache& c) { return step(c); });
  }

  // Rows of a query on the database file in `folder` (default: the installed cache's), each
  // row's columns joined by "|", NULL as "~". Read through a connection of its own.
  static std::vector<std::string> rows(const std::filesystem::path& folder, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((folder / "library.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "cannot open " << folder;
      return out;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          if (i) row += "|";
          auto text = sqlite3_column_text(stmt, i);
          row += text ? reinterpret_cast<const char*>(text) : "~";
        }
        out.push_back(row);
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  std::vector<std::string> rows(const std::string& sql) { return rows(cache_dir_, sql); }

  int64_t count(const std::string& table) {
    auto r = rows("SELECT count(*) FROM " + table);
    return r.empty() ? -1 : std::stoll(r.front());
  }

  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  halvo::testing::TempDir dir_;
  std::filesystem::path cache_dir_;
  FakeLibraryServer server_;
  state::StatePtr state_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace halvo::sync::testing
