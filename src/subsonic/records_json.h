#pragma once

// JSON forms of the API records.
//
// Writers give one compact object per record: every field under its snake_case key in declared
// order, null for none; lists are arrays. Readers accept the snake_case key or the server's
// camelCase key (never both, never one key twice), skip unknown keys, take integers only within
// the field's width, and also accept a record as an array of its values in declared order.
//
// The `deserialize_*` readers serve command arguments, which arrive already parsed; the
// `parse_json<T>` readers take text in UTF-8 (the client's reply text is; util::to_valid_utf8
// makes other bytes so). Either returns the reader's error text, which names the
// offending key or the kind it expected; no partial record is ever returned.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::subsonic {

std::string serialize(const Song& value);
std::string serialize(const Album& value);
std::string serialize(const AlbumDetail& value);
std::string serialize(const Artist& value);
std::string serialize(const ArtistDetail& value);
std::string serialize(const Genre& value);
std::string serialize(const PlaylistSummary& value);
std::string serialize(const SearchResult& value);
std::string serialize(const std::vector<Song>& list);
std::string serialize(const std::vector<Album>& list);
std::string serialize(const std::vector<Artist>& list);
std::string serialize(const std::vector<Genre>& list);
std::string serialize(const std::vector<PlaylistSummary>& list);

// Readers of command arguments. An object's keys are taken in ascending byte order.
Result<Song> deserialize_song(const nlohmann::ordered_json& value);
Result<std::vector<Song>> deserialize_songs(const nlohmann::ordered_json& value);
Result<Album> deserialize_album(const nlohmann::ordered_json& value);
Result<AlbumDetail> deserialize_album_detail(const nlohmann::ordered_json& value);
Result<Artist> deserialize_artist(const nlohmann::ordered_json& value);
Result<ArtistDetail> deserialize_artist_detail(const nlohmann::ordered_json& value);
Result<Genre> deserialize_genre(const nlohmann::ordered_json& value);
Result<PlaylistSummary> deserialize_playlist_summary(const nlohmann::ordered_json& value);
Result<PlaylistDetail> deserialize_playlist_detail(const nlohmann::ordered_json& value);
Result<SearchResult> deserialize_search_result(const nlohmann::ordered_json& value);

// Reads one value of T from JSON text (keys in document order, repeated keys kept). Defined for
// every record above, the payload containers of records.h, and std::vector of Song, Album,
// Artist, Genre and PlaylistSummary.
template <class T>
Result<T> parse_json(std::string_view text);

}  // namespace halvo::subsonic
