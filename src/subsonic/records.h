#pragma once

// The API records shared by the whole program: the server's JSON payloads, the track objects
// exchanged with the page, and what the cache stores. Plain value types; their JSON readers and
// writers live beside them in records_json.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::subsonic {

struct Song {
  std::string id;
  std::string title;
  std::optional<std::string> album;
  std::optional<std::string> album_id;
  std::optional<std::string> artist;
  std::optional<std::string> artist_id;
  std::optional<int32_t> track;
  std::optional<int32_t> year;
  std::optional<std::string> genre;
  std::optional<int64_t> size;
  std::optional<std::string> content_type;
  std::optional<std::string> suffix;
  std::optional<int64_t> duration;
  std::optional<int32_t> bit_rate;
  std::optional<std::string> path;
  std::optional<std::string> cover_art;
  std::optional<int32_t> user_rating;
  std::optional<int32_t> disc_number;
  std::optional<int64_t> play_count;
  std::optional<std::string> created;

  bool operator==(const Song&) const = default;
};

struct Album {
  std::string id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> artist_id;
  std::optional<std::string> cover_art;
  std::optional<int32_t> song_count;
  std::optional<int64_t> duration;
  std::optional<int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::string> created;
  std::optional<int32_t> user_rating;

  bool operator==(const Album&) const = default;
};

struct AlbumDetail {
  std::string id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> artist_id;
  std::optional<std::string> cover_art;
  std::optional<int32_t> song_count;
  std::optional<int64_t> duration;
  std::optional<int32_t> year;
  std::optional<std::string> genre;
  std::optional<std::vector<Song>> song;
  std::optional<int32_t> user_rating;

  bool operator==(const AlbumDetail&) const = default;
};

struct Artist {
  std::string id;
  std::string name;
  std::optional<int32_t> album_count;
  std::optional<std::string> cover_art;
  std::optional<std::string> artist_image_url;

  bool operator==(const Artist&) const = default;
};

struct ArtistDetail {
  std::string id;
  std::string name;
  std::optional<int32_t> album_count;
  std::optional<std::string> cover_art;
  std::optional<std::vector<Album>> album;

  bool operator==(const ArtistDetail&) const = default;
};

struct Genre {
  std::string value;
  int32_t song_count = 0;
  int32_t album_count = 0;

  bool operator==(const Genre&) const = default;
};

struct PlaylistSummary {
  std::string id;
  std::string name;
  std::optional<int32_t> song_count;
  std::optional<int64_t> duration;
  std::optional<std::string> created;
  std::optional<std::string> owner;
  std::optional<bool> public_;  // JSON key "public"
  // The tag colour, held only in the cache. Reading an object without a `color` key gives
  // "default"; a null `color` gives none.
  std::optional<std::string> color = std::string("default");

  bool operator==(const PlaylistSummary&) const = default;
};

struct PlaylistDetail {
  std::string id;
  std::string name;
  std::optional<int32_t> song_count;
  std::optional<int64_t> duration;
  std::optional<std::string> created;
  std::optional<std::string> owner;
  std::optional<bool> public_;  // JSON key "public"
  std::optional<std::vector<Song>> entry;

  bool operator==(const PlaylistDetail&) const = default;
};

struct SearchResult {
  std::optional<std::vector<Artist>> artist;
  std::optional<std::vector<Album>> album;
  std::optional<std::vector<Song>> song;

  bool operator==(const SearchResult&) const = default;
};

// Payload shapes of the server's replies; only read, never written.

struct ArtistIndex {
  std::string name;
  std::optional<std::vector<Artist>> artist;

  bool operator==(const ArtistIndex&) const = default;
};

struct ArtistsContainer {
  std::optional<std::vector<ArtistIndex>> index;

  bool operator==(const ArtistsContainer&) const = default;
};

struct AlbumListContainer {
  std::optional<std::vector<Album>> album;

  bool operator==(const AlbumListContainer&) const = default;
};

struct GenresContainer {
  std::optional<std::vector<Genre>> genre;

  bool operator==(const GenresContainer&) const = default;
};

struct SongsByGenreContainer {
  std::optional<std::vector<Song>> song;

  bool operator==(const SongsByGenreContainer&) const = default;
};

// `playlist` is a list, or one playlist standing alone; absent or null reads as an empty list.
struct PlaylistsListContainer {
  std::vector<PlaylistSummary> playlist;

  bool operator==(const PlaylistsListContainer&) const = default;
};

}  // namespace halvo::subsonic
