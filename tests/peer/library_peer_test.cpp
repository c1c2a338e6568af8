// The library commands against a real Subsonic server (see test_server.h), through the
// dispatcher as the page calls them. Ids change with every fresh database of the server, so
// everything is looked up by name.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core.h"
#include "command_call.h"
#include "subsonic/client.h"
#include "temp_dir.h"
#include "test_server.h"

namespace halvo::testing {
namespace {

using Json = nlohmann::ordered_json;

// Fixture that gives each test its own core and temporary data folder. The helpers dereference
// core_, which SetUp creates only when there is a server.
class LibraryPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test_server();
    if (!server_) return;
    core_ = app::Core::create();
    use_server(server_->url);
    std::filesystem::create_directories(dir_.path() / "covers");
    // Points the core at the temporary folder, so the cover test can look for cached files under
    // its covers folder.
    core_->state()->app_dir.with([&](auto& d) { d = dir_.path(); });
  }

  // Replaces the client inside the running core. The data folder stays as it is, so a test can
  // change the address and still find what was cached before.
  void use_server(const std::string& url) {
    core_->state()->client.with([&](auto& c) { c.emplace(url, server_->user, server_->password); });
  }

  Result<std::string> call(const std::string& name, const Json& args = Json::object()) {
    return call_command(*core_, name, args.dump());
  }

  Json call_json(const std::string& name, const Json& args = Json::object()) {
    return call_command_json(*core_, name, args);
  }

  // Returns the first item whose `key` equals `name`. The items are const, so each one looked at
  // must have that key. With no match the failure is recorded but the test goes on with an empty
  // object.
  static Json named(const Json& list, const std::string& key, const std::string& name) {
    for (const auto& item : list) {
      if (item[key] == name) return item;
    }
    ADD_FAILURE() << "nothing named " << name;
    return Json::object();
  }

  // Goes from artist name to artist id, then from album title to album id, and only then fetches
  // the album with its songs.
  Json album_named(const std::string& artist, const std::string& album) {
    auto found = named(call_json("get_artists"), "name", artist);
    auto detail = call_json("get_artist", {{"id", found["id"]}});
    return call_json("get_album", {{"id", named(detail["album"], "name", album)["id"]}});
  }

  std::optional<TestServer> server_;
  TempDir dir_{"halvo-library-peer"};
  std::shared_ptr<app::Core> core_;
};

TEST_F(LibraryPeer, ArtistAlbumGenresAndSearch) {
  auto artist = named(call_json("get_artists"), "name", "Alpha Tones");
  EXPECT_EQ(artist["album_count"], 2);
  auto detail = call_json("get_artist", {{"id", artist["id"]}});
  ASSERT_EQ(detail["album"].size(), 2u);
  for (const auto& album : detail["album"]) EXPECT_TRUE(album["cover_art"].is_string()) << album;

  auto album = album_named("Alpha Tones", "First Light");
  std::vector<std::string> titles;
  for (const auto& song : album["song"]) titles.push_back(song["title"]);
  // A vector and not a set, because the order of the tracks counts too.
  EXPECT_EQ(titles, (std::vector<std::string>{"Dawn", "Morning Haze", "Café Étude", "High Noon"}));

  auto genres = call_json("get_genres");
  EXPECT_EQ(named(genres, "value", "Electronic")["song_count"], 4);
  auto by_genre = call_json("get_songs_by_genre", {{"genre", "Folk"}});
  EXPECT_EQ(by_genre.size(), 3u);
  // The client's Song has a path, but the songs handed to the page must not show it.
  EXPECT_FALSE(by_genre[0].contains("path"));

  auto found = call_json("search", {{"query", "alpha"}});
  EXPECT_EQ(found["artist"][0]["name"], "Alpha Tones");
}

TEST_F(LibraryPeer, RatingAndScrobble) {
  auto dawn = named(album_named("Alpha Tones", "First Light")["song"], "title", "Dawn");
  ASSERT_EQ(call("set_rating", {{"id", dawn["id"]}, {"rating", 4}}).value_or(""), "null");
  auto rated = named(album_named("Alpha Tones", "First Light")["song"], "title", "Dawn");
  EXPECT_EQ(rated["user_rating"], 4);
  // Back to 0, so the rating of 4 does not stay on the server's library.
  ASSERT_EQ(call("set_rating", {{"id", dawn["id"]}, {"rating", 0}}).value_or(""), "null");
  EXPECT_EQ(call("scrobble", {{"id", dawn["id"]}}).value_or(""), "null");
  auto unknown = call("scrobble", {{"id", "00000000-0000-4000-8000-000000000000"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Subsonic error 70: Track not found");
}

TEST_F(LibraryPeer, ACoverIsFetchedOnceThenServedFromDisk) {
  auto album = album_named("Alpha Tones", "Night Drive");
  const std::string cover = album["cover_art"];
  auto first = call("get_cover_art_cached", {{"id", cover}, {"size", 100}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->starts_with("\"data:image/jpeg;base64,")) << first->substr(0, 40);
  // The file is named by cover id and size, here the id followed by _100.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "covers" / (cover + "_100")));

  // With the server unreachable the same image comes from the file.
  use_server("http://127.0.0.1:1");
  EXPECT_EQ(call("get_cover_art_cached", {{"id", cover}, {"size", 100}}).value_or(""), *first);
  // Size 101 was never fetched, so it has no file and needs the server. Its failure shows that the
  // answer for size 100 really came from disk.
  EXPECT_FALSE(call("get_cover_art_cached", {{"id", cover}, {"size", 101}}).has_value());
}

}  // namespace
}  // namespace halvo::testing
