/*
 * Checks the commands that read playlists and tags from the cache alone. Each playlist doubles as
 * a tag on its member tracks, so the same seeded rows answer both the playlist listing and the
 * tags of a track. Answers are compared as exact JSON text, which also pins the order of keys and
 * rows; a failure appears as text that starts with "error: ".
 */
#include <gtest/gtest.h>

#include "tags_fixture.h"

namespace halvo::commands::testing {
namespace {

class TagReads : public TagTest {
 protected:
  void SetUp() override {
    TagTest::SetUp();
    // Track a is in two playlists, b in one, and the last playlist has no members; the one seeded
    // without a colour reads back as "default".
    seed({"p1", "rock", {"a", "b"}}, "red");
    seed({"p2", "Jazz", {"a"}});
    seed({"p3", "Empty", {}}, "teal");
  }
};

TEST_F(TagReads, ListTheCachedPlaylistsByLowerCasedName) {
  // A member whose track is not cached counts, but is not listed among the tracks.
  raw_->exec("INSERT INTO playlist_tracks VALUES ('p1', 'gone', 2)");
  // The count of 3 for p1 is made of a, b and the uncached member.
  EXPECT_EQ(text_of(list_cached_playlists(state_)),
            R"([{"id":"p3","name":"Empty","song_count":0,"duration":null,"created":null,)"
            R"("owner":null,"public":null,"color":"teal"},)"
            R"({"id":"p2","name":"Jazz","song_count":1,"duration":null,"created":null,)"
            R"("owner":null,"public":null,"color":"default"},)"
            R"({"id":"p1","name":"rock","song_count":3,"duration":null,"created":null,)"
            R"("owner":null,"public":null,"color":"red"}])");
  const std::string b = R"({"id":"b","title":"Song b","album":null,"album_id":"al1","artist":null,)"
                        R"("artist_id":null,"track":null,"year":null,"genre":null,"duration":null,)"
                        R"("bit_rate":null,"cover_art":null,"user_rating":null,"disc_number":null,)"
                        R"("play_count":null,"created":null})";
  // Offset 1 skips a, and the uncached third member is dropped, so only b is left.
  EXPECT_EQ(text_of(get_cached_playlist_tracks(state_, "p1", 1, std::nullopt)), "[" + b + "]");
  // An unknown playlist gives an empty list, not an error.
  EXPECT_EQ(text_of(get_cached_playlist_tracks(state_, "nope", std::nullopt, std::nullopt)), "[]");
}

TEST_F(TagReads, PageThroughAPlaylistByPosition) {
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("t" + std::to_string(i));
  seed({"big", "Big", many});
  auto count = [&](std::optional<int32_t> offset, std::optional<int32_t> limit) {
    auto r = get_cached_playlist_tracks(state_, "big", offset, limit);
    // A failed read counts as 0, which none of the expectations below accept.
    return r ? nlohmann::json::parse(r->json).size() : 0u;
  };
  // The limit is 50 when none is given. Offset 55 leaves 5 of the 60. A negative offset starts at
  // the beginning and a negative limit means no limit, so -1 from offset 10 gives the other 50.
  EXPECT_EQ(count(std::nullopt, std::nullopt), 50u);
  EXPECT_EQ(count(55, std::nullopt), 5u);
  EXPECT_EQ(count(-3, -1), 60u);
  EXPECT_EQ(count(10, -1), 50u);
  auto first = get_cached_playlist_tracks(state_, "big", 7, 1);
  ASSERT_TRUE(first);
  // Sorted by id as text, t15 would stand at this place; position order gives t7.
  EXPECT_EQ(nlohmann::json::parse(first->json)[0]["id"], "t7");
}

TEST_F(TagReads, TagsOfTracksComeOnePerRequestedIdInRequestOrder) {
  // The repeated b is answered twice and the unknown zz gets an empty list, so a caller can match
  // answers to its request by index.
  EXPECT_EQ(
      text_of(get_cached_tags_for_tracks(state_, {"b", "zz", "a", "b"})),
      R"([{"trackId":"b","tags":[{"name":"rock","color":"red"}]},)"
      R"({"trackId":"zz","tags":[]},)"
      R"({"trackId":"a","tags":[{"name":"Jazz","color":"default"},{"name":"rock","color":"red"}]},)"
      R"({"trackId":"b","tags":[{"name":"rock","color":"red"}]}])");
  EXPECT_EQ(text_of(get_cached_track_tags(state_, "a")), R"(["Jazz","rock"])");
  EXPECT_EQ(text_of(get_cached_track_tags(state_, "zz")), "[]");
}

TEST_F(TagReads, AnswerCacheNotInitializedBeforeSignIn) {
  state_->cache.with([](auto& c) { c.reset(); });
  // Asking for no tracks needs no cache.
  EXPECT_EQ(text_of(get_cached_tags_for_tracks(state_, {})), "[]");
  const std::string guard = "error: Cache not initialized";
  EXPECT_EQ(text_of(get_cached_tags_for_tracks(state_, {"a"})), guard);
  EXPECT_EQ(text_of(get_cached_track_tags(state_, "a")), guard);
  EXPECT_EQ(text_of(list_cached_playlists(state_)), guard);
  EXPECT_EQ(text_of(get_cached_playlist_tracks(state_, "p1", std::nullopt, std::nullopt)), guard);
}

}  // namespace
}  // namespace halvo::commands::testing
