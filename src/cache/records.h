#pragma once

// The records the cache answers beyond the shared API records: the cached track, the tags of a
// track and the listening statistics, with their exact JSON writers (compact, every key in
// declared order, null for an absent value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subsonic/records.h"

namespace halvo::cache {

// The fields of a server track that the cache keeps, in the cached track's order: F(name) for
// each. The one list behind the cached track's members, its JSON writer, its reading from a
// track row and its making from a server track. Left out: size, content type, suffix and path.
// The track number lives in the column `track_num`.
#define HALVO_CACHED_TRACK_FIELDS(F) \
  F(id)                              \
  F(title)                           \
  F(album)                           \
  F(album_id)                        \
  F(artist)                          \
  F(artist_id)                       \
  F(track)                           \
  F(year)                            \
  F(genre)                           \
  F(duration)                        \
  F(bit_rate)                        \
  F(cover_art)                       \
  F(user_rating)                     \
  F(disc_number)                     \
  F(play_count)                      \
  F(created)

// A track as the cache holds it: the kept fields of a server track, with their types.
struct CachedTrack {
#define HALVO_CACHED_TRACK_MEMBER(name) decltype(subsonic::Song::name) name;
  HALVO_CACHED_TRACK_FIELDS(HALVO_CACHED_TRACK_MEMBER)
#undef HALVO_CACHED_TRACK_MEMBER

  bool operator==(const CachedTrack&) const = default;
};

// The kept fields of a server track, as they are.
CachedTrack to_cached_track(const subsonic::Song& song);

// One tag of a track: the name of the playlist that is the tag and its colour key.
struct TagInfo {
  std::string name;
  std::string color;

  bool operator==(const TagInfo&) const = default;
};

struct TopTrack {
  std::string id;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover_art;
  std::optional<std::string> album_id;
  std::optional<std::string> artist_id;
  int64_t plays = 0;

  bool operator==(const TopTrack&) const = default;
};

struct TopArtist {
  std::string id;
  std::string name;
  std::optional<std::string> cover_art;
  int64_t plays = 0;
  int64_t track_count = 0;

  bool operator==(const TopArtist&) const = default;
};

struct TopAlbum {
  std::string id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> cover_art;
  std::optional<std::string> artist_id;
  int64_t plays = 0;

  bool operator==(const TopAlbum&) const = default;
};

struct TopGenre {
  std::string genre;
  int64_t plays = 0;
  int64_t track_count = 0;

  bool operator==(const TopGenre&) const = default;
};

struct DailyPlays {
  std::string date;  // local calendar day, YYYY-MM-DD
  int64_t count = 0;
  int64_t duration_secs = 0;

  bool operator==(const DailyPlays&) const = default;
};

// The plays of one range; never written as JSON.
struct PeriodAggregate {
  int64_t plays = 0;
  int64_t unique_tracks = 0;
  int64_t unique_artists = 0;
  int64_t unique_albums = 0;
  int64_t duration_secs = 0;

  bool operator==(const PeriodAggregate&) const = default;
};

struct LibraryStats {
  int64_t total_tracks = 0;
  int64_t total_albums = 0;
  int64_t total_artists = 0;
  int64_t total_genres = 0;
  int64_t total_play_count = 0;
  int64_t total_play_duration_secs = 0;
  int64_t period_plays = 0;
  int64_t period_unique_tracks = 0;
  int64_t period_unique_artists = 0;
  int64_t period_unique_albums = 0;
  int64_t period_duration_secs = 0;
  int64_t prev_plays = 0;
  int64_t prev_unique_tracks = 0;
  int64_t prev_unique_artists = 0;
  int64_t prev_unique_albums = 0;
  int64_t prev_duration_secs = 0;
  std::vector<TopTrack> top_tracks;
  std::vector<TopArtist> top_artists;
  std::vector<TopAlbum> top_albums;
  std::vector<TopGenre> top_genres;
  std::vector<DailyPlays> daily_plays;

  bool operator==(const LibraryStats&) const = default;
};

// Exact JSON writers.
std::string serialize(const CachedTrack& track);
std::string serialize(const std::vector<CachedTrack>& tracks);
std::string serialize(const TagInfo& tag);
std::string serialize(const LibraryStats& stats);

}  // namespace halvo::cache
