#pragma once

// A signed-in application state for the sync tests: a real cache in a temporary folder, a
// client of the fake library server, and the statuses the sync sends, as they arrive.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "fake_library_server.h"
#include "log_capture.h"
#include "signed_in.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/status.h"
#include "temp_dir.h"
#include "util/log.h"

namespace halvo::sync::testing {

using halvo::testing::LogCapture;
using halvo::testing::library::FakeAlbum;
using halvo::testing::library::FakeArtist;
using halvo::testing::library::FakeLibrary;
using halvo::testing::library::FakeLibraryServer;
using halvo::testing::library::FakePlaylist;
using halvo::testing::library::FakeSong;
using halvo::testing::library::Fault;

// Alpha has two albums (2 and 3 tracks), Beta one (1 track), Gamma none.
inline FakeLibrary small_library() {
  FakeLibrary lib;
  auto album = [&](std::string id, std::string artist, int tracks) {
    FakeAlbum a{id, "Album " + id, artist, {}};
    for (int t = 1; t <= tracks; ++t) {
      a.songs.push_back(
          {id + "-t" + std::to_string(t), "Song " + id + "." + std::to_string(t), id, artist, t});
    }
    lib.albums[id] = a;
  };
  album("al1", "ar1", 2);
  album("al2", "ar1", 3);
  album("al3", "ar2", 1);
  lib.artists = {{"ar1", "Alpha", {"al1", "al2"}}, {"ar2", "Beta", {"al3"}}, {"ar3", "Gamma", {}}};
  lib.newest = {"al3", "al2", "al1"};
  return lib;
}

class SyncTest : public ::testing::Test {
 protected:
  explicit SyncTest(FakeLibrary library = small_library()) : server_(std::move(library)) {}

  void SetUp() override {
    state_ = halvo::testing::signed_in_state(server_.base_url(), dir_.path());
    cache_dir_ = dir_.path();
    state_->set_event_sink([this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(event + " " + payload);
    });
  }

  // Every loop a test started has ended before the next test begins.
  void TearDown() override { state_->end_sync(); }

  // Opens the cache in `folder` and installs it, closing the one before.
  void install_cache(const std::filesystem::path& folder) {
    halvo::testing::install_cache(*state_, folder);
    cache_dir_ = folder;
  }

  template <class F>
  auto with_cache(F&& step) {
    return state_->with_cache([&](cache::Cache& c) { return step(c); });
  }

  // Rows of a query on the database file in `folder` (default: the installed cache's), each
  // row's columns joined by "|", NULL as "~". Read through a connection of its own.
  static std::vector<std::string> rows(const std::filesystem::path& folder,
                                       const std::string& sql) {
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
