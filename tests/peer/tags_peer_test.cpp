// The tag commands against a real Subsonic server (see test_server.h). After every change the
// server's playlist and the cache must agree, and a mirror pass must find nothing to change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "commands/tags.h"
#include "raw_db.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "sync/playlists.h"
#include "temp_dir.h"
#include "test_server.h"

namespace halvo::commands {
namespace {

using Rows = std::vector<std::string>;

// Holds three views of the same playlists: the state the commands work on, a raw reader of its
// library.db, and a client that talks to the server directly. Tests change things through the
// first or the last and compare all of them with expect_agreement. dir_ is declared before the
// others and so destroyed after them.
class TagsAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = halvo::testing::test_server();
    if (!server) return;
    state_ = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
    state_->client.with([&](auto& c) { c.emplace(server->url, server->user, server->password); });
    auto cache = cache::Cache::open(dir_.path());
    ASSERT_TRUE(cache) << cache.error();
    state_->cache.with([&](auto& c) { c = std::move(*cache); });
    raw_ = std::make_unique<halvo::testing::RawDb>(dir_.path() / "library.db");
    // Copied after the client was emplaced above. Calls through this copy bypass the commands,
    // which lets a test act as another client.
    client_ = *state_->copy_client();

    auto albums = client_->get_album_list("alphabeticalByName", 1, 0);
    ASSERT_TRUE(albums && !albums->empty()) << (albums ? "no album" : albums.error());
    auto album = client_->get_album(albums->front().id);
    // The tests use songs_[0] and songs_[1], so an album with one song is not enough.
    ASSERT_TRUE(album && album->song && album->song->size() >= 2);
    songs_ = *album->song;
  }

  void TearDown() override {
    // Runs after a failed assertion too. The result is dropped because the playlist may already be
    // gone from the server.
    if (playlist_id_) (void)client_->delete_playlist(*playlist_id_);
  }

  // The server's playlist, the cached one and a mirror pass agree on name, colour and tracks.
  void expect_agreement(const std::string& name, const Rows& tracks, const std::string& color) {
    ASSERT_TRUE(playlist_id_);
    const std::string& id = *playlist_id_;
    auto on_server = client_->get_playlist(id);
    ASSERT_TRUE(on_server) << on_server.error();
    Rows server_tracks;
    // A playlist without an entry list counts as empty, so it matches an empty `tracks`.
    if (on_server->entry) {
      for (const auto& s : *on_server->entry) server_tracks.push_back(s.id);
    }
    EXPECT_EQ(on_server->name, name);
    EXPECT_EQ(server_tracks, tracks);

    Rows members;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // Positions must run from 0 without gaps: tracks {a, b} expect "a|0" and "b|1". After a is
      // removed, b must have moved to "b|0".
      members.push_back(tracks[i] + "|" + std::to_string(i));
    }
    const Rows row = {id + "|" + name + "|" + color};
    EXPECT_EQ(cached_row(), row);
    EXPECT_EQ(cached_members(), members);

    // The cache was checked before this pass to show that the command updated it by itself; the
    // same checks afterwards show that the server's data leads to the same rows.
    auto mirrored = sync::sync_playlists(*state_);
    ASSERT_TRUE(mirrored) << mirrored.error();
    EXPECT_EQ(cached_row(), row);
    EXPECT_EQ(cached_members(), members);
  }

  Rows cached_row() {
    // Needs playlist_id_ to be set, as does cached_members.
    return raw_->rows("SELECT id, name, color FROM playlists WHERE id = '" + *playlist_id_ + "'");
  }
  Rows cached_members() {
    return raw_->rows("SELECT track_id, position FROM playlist_tracks WHERE playlist_id = '" +
                      *playlist_id_ + "' ORDER BY position");
  }

  halvo::testing::TempDir dir_{"halvo-tags-peer"};
  state::StatePtr state_;
  std::unique_ptr<halvo::testing::RawDb> raw_;
  std::optional<subsonic::SubsonicClient> client_;
  std::vector<subsonic::Song> songs_;
  std::optional<std::string> playlist_id_;
};

// A failed command is recorded and gives empty text, which is no valid JSON answer, so the
// caller's comparison fails as well and the test runs on.
std::string answer(const CommandResult& r) {
  EXPECT_TRUE(r) << r.error();
  return r ? r->json : std::string();
}

TEST_F(TagsAgainstServer, EveryTagChangeLeavesServerAndCacheAgreeing) {
  // Process id and clock keep the name apart from those of other runs on the same server.
  const std::string name =
      "Halvo Tag " + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto& first = songs_[0];
  const auto& second = songs_[1];

  // The surrounding spaces must be trimmed, since the checks below expect the bare name.
  auto created = apply_playlist_tag(state_, first, "  " + name + " ");
  ASSERT_TRUE(created) << created.error();
  // The answer is the playlist's id as a JSON string. It is stored before further checks so that
  // TearDown can delete the playlist if one fails.
  playlist_id_ = nlohmann::json::parse(created->json).get<std::string>();
  expect_agreement(name, {first.id}, "default");

  // The same tag by another letter case is the same playlist.
  std::string upper = name;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The equal answer means the same id, and the check after it expects the first spelling of the
  // name to stay.
  EXPECT_EQ(answer(apply_playlist_tag(state_, second, upper)), created->json);
  expect_agreement(name, {first.id, second.id}, "default");

  EXPECT_EQ(answer(remove_playlist_tag(state_, first.id, name)), "null");
  expect_agreement(name, {second.id}, "default");

  // Another client lists the first track twice: taking the tag off removes both entries.
  ASSERT_TRUE(client_->add_to_playlist(*playlist_id_, first.id));
  ASSERT_TRUE(client_->add_to_playlist(*playlist_id_, first.id));
  // Brings the other client's change into the cache first; the list is now second, first, first.
  ASSERT_TRUE(sync::sync_playlists(*state_));
  EXPECT_EQ(answer(remove_playlist_tag(state_, first.id, name)), "null");
  expect_agreement(name, {second.id}, "default");

  // The two bytes are the UTF-8 form of ü, so the name leaves ASCII; the tab added below must be
  // trimmed.
  const std::string renamed = name + " \xC3\xBC";
  EXPECT_EQ(answer(rename_playlist(state_, *playlist_id_, renamed + "\t")), "null");
  expect_agreement(renamed, {second.id}, "default");

  EXPECT_EQ(answer(set_playlist_color(state_, *playlist_id_, "purple")), "null");
  // The colour is compared in the cache only, before and after the mirror pass, so the pass must
  // not reset it.
  expect_agreement(renamed, {second.id}, "purple");

  EXPECT_EQ(answer(delete_playlist(state_, *playlist_id_)), "null");
  auto listed = client_->get_playlists();
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& p : *listed) EXPECT_NE(p.id, *playlist_id_);
  EXPECT_EQ(cached_row(), Rows{});
  EXPECT_EQ(cached_members(), Rows{});
  // Comes last because the cache queries above still need the id; once it is empty, TearDown does
  // not delete again.
  playlist_id_.reset();
}

// Another client deletes the tag's playlist: the next apply of the tag makes it again, with its
// colour, instead of failing until the next mirror pass.
TEST_F(TagsAgainstServer, ATagDeletedByAnotherClientIsMadeAgain) {
  const std::string name =
      "Halvo Gone " + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  auto created = apply_playlist_tag(state_, songs_[0], name);
  ASSERT_TRUE(created) << created.error();
  playlist_id_ = nlohmann::json::parse(created->json).get<std::string>();
  // A colour other than "default", so that finding it on the new playlist shows it was carried
  // over.
  EXPECT_EQ(answer(set_playlist_color(state_, *playlist_id_, "green")), "null");
  // Deleted past the commands, so no command or mirror pass has told the cache before the next
  // apply.
  ASSERT_TRUE(client_->delete_playlist(*playlist_id_));

  auto again = apply_playlist_tag(state_, songs_[1], name);
  ASSERT_TRUE(again) << again.error();
  const std::string old_id = *playlist_id_;
  playlist_id_ = nlohmann::json::parse(again->json).get<std::string>();
  EXPECT_NE(*playlist_id_, old_id);
  // Only the newly tagged song is expected; songs_[0] from the deleted playlist does not come
  // back.
  expect_agreement(name, {songs_[1].id}, "green");
  EXPECT_EQ(raw_->rows("SELECT id FROM playlists WHERE id = '" + old_id + "'"), Rows{});
}

}  // namespace
}  // namespace halvo::commands
