/*
 * Pins the exact JSON text made from the cache's record types: key names, key order, and how
 * absent, zero and empty values are written. The records are built in memory and passed to
 * serialize, so no database is involved. Renaming or reordering a field changes this text and
 * fails the comparison.
 */
#include "cache/records.h"

#include <gtest/gtest.h>

namespace halvo::cache {
namespace {

TEST(CachedTrackJson, EveryKeyInOrderNullForMissing) {
  CachedTrack t{.id = "t1", .title = "Song"};
  EXPECT_EQ(serialize(t),
            R"({"id":"t1","title":"Song","album":null,"album_id":null,"artist":null,)"
            R"("artist_id":null,"track":null,"year":null,"genre":null,"duration":null,)"
            R"("bit_rate":null,"cover_art":null,"user_rating":null,"disc_number":null,)"
            R"("play_count":null,"created":null})");
  t.track = 3;
  // This value does not fit in 32 bits, so it shows that durations keep their full width and sign.
  t.duration = -9000000000;
  // Zero and the empty string are real values and must not turn into null, which is kept for
  // fields that were never set.
  t.play_count = 0;
  t.album = "";
  const auto json = serialize(std::vector<CachedTrack>{t, t});
  EXPECT_NE(json.find(R"("album":"",)"), std::string::npos);
  EXPECT_NE(json.find(R"("track":3,)"), std::string::npos);
  EXPECT_NE(json.find(R"("duration":-9000000000,)"), std::string::npos);
  EXPECT_NE(json.find(R"("play_count":0,)"), std::string::npos);
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(serialize(std::vector<CachedTrack>{}), "[]");
}

TEST(LibraryStatsJson, KeysInDeclaredOrder) {
  LibraryStats s;
  s.total_tracks = 2;
  s.top_tracks.push_back(TopTrack{.id = "t", .title = "T", .plays = 4});
  s.top_genres.push_back(TopGenre{"Rock", 4, 1});
  s.daily_plays.push_back(DailyPlays{"2024-03-01", 1, 200});
  // Counters left alone are written as 0 and empty lists as [], so no key is dropped.
  EXPECT_EQ(serialize(s),
            R"({"total_tracks":2,"total_albums":0,"total_artists":0,"total_genres":0,)"
            R"("total_play_count":0,"total_play_duration_secs":0,"period_plays":0,)"
            R"("period_unique_tracks":0,"period_unique_artists":0,"period_unique_albums":0,)"
            R"("period_duration_secs":0,"prev_plays":0,"prev_unique_tracks":0,)"
            R"("prev_unique_artists":0,"prev_unique_albums":0,"prev_duration_secs":0,)"
            R"("top_tracks":[{"id":"t","title":"T","artist":null,"album":null,"cover_art":null,)"
            R"("album_id":null,"artist_id":null,"plays":4}],"top_artists":[],"top_albums":[],)"
            R"("top_genres":[{"genre":"Rock","plays":4,"track_count":1}],)"
            R"("daily_plays":[{"date":"2024-03-01","count":1,"duration_secs":200}]})");
  EXPECT_EQ(serialize(TagInfo{"jazz", "blue"}), R"({"name":"jazz","color":"blue"})");
}

}  // namespace
}  // namespace halvo::cache
