// Two accounts in one run: each has its own library, covers and queue, and nothing begun for one
// (its first playlist download, a sync pass, a tag edit waiting its turn) is written into the
// other's library or sent with the other's credentials.

#include "cache/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/connect.h"
#include "commands/library.h"
#include "commands/sync.h"
#include "commands/tags.h"
#include "eventually.h"
#include "fake_library_server.h"
#include "log_capture.h"
#include "playback_fixture.h"
#include "raw_db.h"
#include "scoped_env.h"
#include "state/runtime.h"
#include "state/state.h"
#include "temp_dir.h"

namespace halvo::commands::testing {
namespace {

namespace fs = std::filesystem;
using halvo::testing::eventually;
using halvo::testing::LogCapture;
using halvo::testing::RawDb;
using halvo::testing::ScopedEnv;
using halvo::testing::TempDir;
using halvo::testing::library::FakeAlbum;
using halvo::testing::library::FakeLibrary;
using halvo::testing::library::FakeLibraryServer;
using Rows = std::vector<std::string>;

// One artist with one album of three tracks <p>1 to <p>3, and one playlist p<p> holding <p>1.
FakeLibrary library_of(const std::string& p, const std::string& playlist) {
  FakeLibrary lib;
  FakeAlbum album{"al" + p, "Album " + p, "ar" + p, {}};
  for (int i = 1; i <= 3; ++i) {
    album.songs.push_back(
        {p + std::to_string(i), "Song " + p + std::to_string(i), album.id, "ar" + p, i});
  }
  lib.albums[album.id] = album;
  lib.artists = {{"ar" + p, "Artist " + p, {album.id}}};
  lib.newest = {album.id};
  lib.playlists = {{"p" + p, playlist, {p + "1"}}};
  return lib;
}

subsonic::Song song(const std::string& id) {
  subsonic::Song s;
  s.id = id;
  s.title = "Song " + id;
  return s;
}

std::string text_of(const CommandResult& r) { return r ? r->json : "error: " + r.error(); }

const std::string kAccountChanged = std::string("error: ") + state::kAccountChanged;

bool mentions(const Rows& calls, const std::string& text) {
  return std::ranges::any_of(
      calls, [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

// The calls to `endpoints` among a server's calls.
Rows calls_to(const Rows& calls, std::initializer_list<std::string_view> endpoints) {
  Rows out;
  std::ranges::copy_if(calls, std::back_inserter(out), [&](const std::string& c) {
    return std::ranges::any_of(endpoints, [&](std::string_view e) { return c.starts_with(e); });
  });
  return out;
}

// The playlist edits among a server's calls.
Rows edits(const Rows& calls) {
  return calls_to(calls, {"createPlaylist", "updatePlaylist", "deletePlaylist"});
}

class AccountSwitch : public ::testing::Test {
 protected:
  // The two accounts are the same user name on two servers, unless the test names another user.
  void sign_in(FakeLibraryServer& server, const std::string& user = "alice") {
    auto signed_in = connect(state_, server.base_url(), user, "wonderland");
    ASSERT_TRUE(signed_in) << signed_in.error();
  }
  // Waits until `count` first playlist downloads have ended, however they ended.
  void wait_for_downloads(std::size_t count) {
    ASSERT_TRUE(eventually([&] {
      const auto lines = log_.lines();
      return static_cast<std::size_t>(std::ranges::count_if(lines, [](const std::string& l) {
               return l.find("[playlists]") != std::string::npos;
             })) >= count;
    })) << log_.text();
  }

  fs::path data_dir() const { return home_.path() / "halvo"; }
  // The folder of the account on `server`: the data folder itself for the first that signed in.
  fs::path folder_of(const FakeLibraryServer& server) const {
    const auto account = cache::account_id(server.base_url(), "alice");
    if (cache::recorded_account(data_dir() / "library.db") == account) return data_dir();
    return data_dir() / "accounts" / account;
  }
  fs::path alice_library() const { return folder_of(alice_server_) / "library.db"; }
  fs::path bob_library() const { return folder_of(bob_server_) / "library.db"; }

  static Rows rows(const fs::path& library, const std::string& sql) {
    return RawDb(library).rows(sql);
  }

  TempDir home_{"halvo-accounts"};
  ScopedEnv data_home_{"XDG_DATA_HOME", home_.path().string()};
  FakeLibraryServer alice_server_{library_of("a", "Private")};
  FakeLibraryServer bob_server_{library_of("b", "Rock")};
  LogCapture log_{"halvo_lib::commands"};
  state::StatePtr state_ = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
};

// Each account sees only its own playlists, and the first finds its colours again when it
// comes back. The account's folder holds its covers.
TEST_F(AccountSwitch, EachAccountHasItsOwnLibraryAndFindsItAgain) {
  sign_in(alice_server_);
  wait_for_downloads(1);
  ASSERT_EQ(text_of(set_playlist_color(state_, "pa", "red")), "null");

  sign_in(bob_server_);
  wait_for_downloads(2);
  const fs::path bob_folder =
      data_dir() / "accounts" / cache::account_id(bob_server_.base_url(), "alice");
  EXPECT_EQ(state_->copy_app_dir(), bob_folder);
  EXPECT_TRUE(fs::is_directory(bob_folder / "covers"));
  EXPECT_EQ(rows(bob_library(), "SELECT id, name, color FROM playlists"), Rows{"pb|Rock|default"});
  EXPECT_EQ(rows(bob_library(), "SELECT id FROM tracks"), Rows{"b1"});
  auto listed = nlohmann::json::parse(text_of(list_cached_playlists(state_)));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "pb");

  sign_in(alice_server_);
  wait_for_downloads(3);
  EXPECT_EQ(state_->copy_app_dir(), data_dir());
  EXPECT_EQ(rows(alice_library(), "SELECT id, name, color FROM playlists"), Rows{"pa|Private|red"});
  EXPECT_EQ(rows(alice_library(), "SELECT id FROM tracks"), Rows{"a1"});
}

// Bob's library has a coloured tag when Alice signs in; her first playlist download is still at
// her server when Bob signs in again. Its answer then changes nothing: Bob's library keeps his
// playlist and its colour and gains none of hers, and no later request goes to either server.
TEST_F(AccountSwitch, AFirstPlaylistDownloadOfOneAccountLeavesTheNextAlone) {
  sign_in(bob_server_);
  wait_for_downloads(1);
  ASSERT_EQ(text_of(set_playlist_color(state_, "pb", "blue")), "null");

  std::once_flag once;
  alice_server_.on_request([&](const std::string& endpoint, const std::string&) {
    if (endpoint == "getPlaylists") std::call_once(once, [&] { sign_in(bob_server_); });
  });
  bob_server_.clear_requests();
  sign_in(alice_server_);
  wait_for_downloads(3);
  EXPECT_TRUE(eventually([&] {
    return log_.text().find("initial sync ended: Another account signed in meanwhile") !=
           std::string::npos;
  })) << log_.text();

  EXPECT_EQ(rows(bob_library(), "SELECT id, name, color FROM playlists"), Rows{"pb|Rock|blue"});
  EXPECT_EQ(rows(bob_library(), "SELECT playlist_id, track_id FROM playlist_tracks"),
            Rows{"pb|b1"});
  EXPECT_EQ(alice_server_.requests(), (Rows{"ping", "getPlaylists"}));
  EXPECT_FALSE(mentions(bob_server_.calls(), "pa"));
}

// A tag edit under Alice is at her server while a second waits for its turn; Bob signs in. The
// second is dropped: neither server hears of it and Bob's library does not change. The first,
// sent before, is not written into Bob's library either.
TEST_F(AccountSwitch, ATagEditWaitingItsTurnIsDroppedWhenAnotherAccountSignsIn) {
  sign_in(alice_server_);
  wait_for_downloads(1);

  std::future<std::string> waiting;
  std::once_flag once;
  alice_server_.on_request([&](const std::string& endpoint, const std::string&) {
    if (endpoint != "updatePlaylist") return;
    std::call_once(once, [&] {
      waiting = std::async(std::launch::async, [&] {
        return text_of(apply_playlist_tag(state_, song("a2"), "Private"));
      });
      ASSERT_TRUE(eventually([&] { return state_->tag_edits.waiting() == 1; }));
      sign_in(bob_server_);
    });
  });
  alice_server_.clear_requests();
  EXPECT_EQ(text_of(apply_playlist_tag(state_, song("a3"), "Private")), kAccountChanged);
  EXPECT_EQ(waiting.get(), kAccountChanged);
  wait_for_downloads(2);

  EXPECT_EQ(edits(alice_server_.calls()), Rows{"updatePlaylist playlistId=pa songIdToAdd=a3"});
  EXPECT_EQ(edits(bob_server_.calls()), Rows{});
  EXPECT_EQ(rows(bob_library(), "SELECT id FROM tracks ORDER BY id"), Rows{"b1"});
  EXPECT_EQ(rows(bob_library(), "SELECT playlist_id, track_id FROM playlist_tracks"),
            Rows{"pb|b1"});
}

// The settings screen's sync under Alice ends when Bob signs in during it: it says so, and Bob's
// library gains nothing of Alice's.
TEST_F(AccountSwitch, TheSyncButtonsPassEndsWhenAnotherAccountSignsIn) {
  sign_in(alice_server_);
  wait_for_downloads(1);
  std::once_flag once;
  alice_server_.on_request([&](const std::string& endpoint, const std::string&) {
    if (endpoint == "getAlbum") std::call_once(once, [&] { sign_in(bob_server_); });
  });
  alice_server_.clear_requests();
  EXPECT_EQ(text_of(sync_library(state_)), kAccountChanged);
  wait_for_downloads(2);

  EXPECT_EQ(alice_server_.requests(), (Rows{"getArtists", "getArtist ara", "getAlbum ala"}));
  EXPECT_EQ(rows(bob_library(), "SELECT count(*) FROM artists"), Rows{"0"});
  EXPECT_EQ(rows(bob_library(), "SELECT count(*) FROM albums"), Rows{"0"});
  EXPECT_EQ(rows(bob_library(), "SELECT id FROM tracks"), Rows{"b1"});
}

// Two users of one server know the same tracks by the same ids. Alice's rating, answered by her
// server after Bob signed in, goes to her server alone: Bob's library keeps his own rating.
TEST_F(AccountSwitch, ARatingAnsweredAfterAnotherAccountSignedInLeavesItsLibraryAlone) {
  sign_in(alice_server_, "bob");
  wait_for_downloads(1);
  ASSERT_EQ(text_of(sync_library(state_)), "\"Synced 1 artists, 1 albums, 3 tracks\"");
  // The first account to sign in keeps the data folder's library.
  const fs::path bob_library = data_dir() / "library.db";
  ASSERT_EQ(rows(bob_library, "SELECT id, user_rating FROM tracks WHERE id = 'a1'"),
            Rows{"a1|NULL"});
  sign_in(alice_server_);
  wait_for_downloads(2);

  std::once_flag once;
  alice_server_.on_request([&](const std::string& endpoint, const std::string&) {
    if (endpoint == "setRating") std::call_once(once, [&] { sign_in(alice_server_, "bob"); });
  });
  alice_server_.clear_requests();
  EXPECT_EQ(text_of(set_rating(state_, "a1", 5)), "null");
  wait_for_downloads(3);

  EXPECT_EQ(calls_to(alice_server_.calls(), {"setRating"}), Rows{"setRating id=a1 rating=5"});
  EXPECT_EQ(rows(bob_library, "SELECT id, user_rating FROM tracks WHERE id = 'a1'"),
            Rows{"a1|NULL"});
}

// A player on SDL's dummy output, for two users of one server.
class AccountQueue : public halvo::testing::PlaybackTest {
 protected:
  AccountQueue() {
    set_env_before_core("XDG_DATA_HOME", home_.path().string());
    server_.set_check_auth(false);
  }
  void TearDown() override {
    PlaybackTest::TearDown();
    core_.reset();
  }
  void sign_in_as(const std::string& user) {
    auto signed_in =
        call("connect", {{"url", server_.base_url()}, {"username", user}, {"password", "pw"}});
    ASSERT_TRUE(signed_in) << signed_in.error();
  }
  Rows queue_ids() {
    Rows ids;
    const auto answer = queue();
    for (const auto& track : answer["tracks"]) ids.push_back(track["id"].get<std::string>());
    return ids;
  }

  TempDir home_{"halvo-accounts"};
};

// What plays stops when another account signs in; each account finds its own queue, with its
// shuffle. Signing in again to the same account keeps the queue.
TEST_F(AccountQueue, TheQueueIsTheAccounts) {
  sign_in_as("alice");
  play_list({"a1", "a2"}, 0);
  ASSERT_TRUE(call("toggle_shuffle"));
  ASSERT_TRUE(poll_until([](const halvo::testing::Json& s) { return s["isPlaying"] == true; }));

  sign_in_as("bob");
  auto now = state();
  EXPECT_EQ(now["isPlaying"], false);
  EXPECT_EQ(now["currentTrack"], nullptr);
  EXPECT_EQ(now["shuffle"], false);
  EXPECT_EQ(queue_ids(), Rows{});
  ASSERT_TRUE(call("add_to_queue", {{"track", halvo::testing::song("b1")}}));

  sign_in_as("alice");
  EXPECT_EQ(queue_ids(), (Rows{"a1", "a2"}));
  EXPECT_EQ(state()["shuffle"], true);
  sign_in_as("alice");
  EXPECT_EQ(queue_ids(), (Rows{"a1", "a2"}));

  sign_in_as("bob");
  EXPECT_EQ(queue_ids(), Rows{"b1"});
}

}  // namespace
}  // namespace halvo::commands::testing
