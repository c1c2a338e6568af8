#pragma once

// A signed-in state for the tag commands: a real cache file in a fresh folder and a client of
// the fake library server, whose playlists change as a real server's do. The handlers are
// called directly, as the dispatcher calls them once the arguments are read.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "commands/reply.h"
#include "commands/tags.h"
#include "fake_library_server.h"
#include "raw_db.h"
#include "signed_in.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "temp_dir.h"

namespace halvo::commands::testing {

using halvo::testing::RawDb;
using halvo::testing::library::FakeAlbum;
using halvo::testing::library::FakeLibrary;
using halvo::testing::library::FakeLibraryServer;
using halvo::testing::library::FakePlaylist;
using halvo::testing::library::Fault;
using halvo::testing::library::Refusal;
using Rows = std::vector<std::string>;

// One album of the tracks a to f.
inline FakeLibrary tag_library() {
  FakeLibrary lib;
  FakeAlbum album{"al1", "Album", "ar1", {}};
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
    album.songs.push_back({id, std::string("Song ") + id, "al1", "ar1", 1});
  }
  lib.albums["al1"] = album;
  lib.artists = {{"ar1", "Artist", {"al1"}}};
  return lib;
}

inline subsonic::Song song(const std::string& id) {
  subsonic::Song s;
  s.id = id;
  s.title = "Song " + id;
  s.album_id = "al1";
  return s;
}

// The answer's JSON text, or the error text after "error: ".
inline std::string text_of(const CommandResult& r) { return r ? r->json : "error: " + r.error(); }

class TagTest : public ::testing::Test {
 protected:
  explicit TagTest(FakeLibrary library = tag_library()) : server_(std::move(library)) {}

  void SetUp() override {
    state_ = halvo::testing::signed_in_state(server_.base_url(), dir_.path());
    raw_ = std::make_unique<RawDb>(dir_.path() / "library.db");
  }

  // Playlists as the server now holds them: "id|name|track,track".
  Rows server_playlists() {
    Rows out;
    server_.edit([&](FakeLibrary& lib) {
      for (const auto& p : lib.playlists) {
        std::string tracks;
        for (const auto& t : p.song_ids) tracks += (tracks.empty() ? "" : ",") + t;
        out.push_back(p.id + "|" + p.name + "|" + tracks);
      }
    });
    return out;
  }
  // Cached rows; none while a test has dropped the table.
  Rows cached_playlists() {
    return rows_of("playlists", "SELECT id, name, color FROM playlists ORDER BY id");
  }
  // Membership rows "playlist|track|position".
  Rows members() {
    return rows_of("playlist_tracks",
                   "SELECT playlist_id, track_id, position FROM playlist_tracks "
                   "ORDER BY playlist_id, position");
  }
  Rows cached_tracks() { return rows_of("tracks", "SELECT id FROM tracks ORDER BY id"); }

  Rows rows_of(const std::string& table, const std::string& sql) {
    if (raw_->value("SELECT count(*) FROM sqlite_master WHERE name = '" + table + "'") == "0") {
      return {};
    }
    return raw_->rows(sql);
  }

  // Puts a playlist on the server and the same, with its positions, into the cache.
  void seed(const FakePlaylist& playlist, const std::string& color = "default") {
    server_.edit([&](FakeLibrary& lib) { lib.playlists.push_back(playlist); });
    auto done = state_->with_cache([&](cache::Cache& c) -> Status {
      if (auto st = c.upsert_playlist_row(playlist.id, playlist.name); !st) return st;
      if (auto st = c.set_playlist_color(playlist.id, color); !st) return st;
      for (const auto& id : playlist.song_ids) {
        if (auto st = c.upsert_track(song(id)); !st) return st;
      }
      return c.set_playlist_tracks_bulk(playlist.id, playlist.song_ids);
    });
    ASSERT_TRUE(done) << done.error();
    server_.clear_requests();
  }

  halvo::testing::TempDir dir_{"halvo-tags"};
  FakeLibraryServer server_;
  state::StatePtr state_;
  std::unique_ptr<RawDb> raw_;
};

}  // namespace halvo::commands::testing
