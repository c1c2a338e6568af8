#pragma once

// Library commands: reads from the cache alone, cache-first reads that fall back to the server,
// the server's own lists, search, ratings, play reports and the local play history. Every
// handler takes the shared state first and answers a CommandResult (see table.h). The cache lock
// is held for one cache call (search_all: its three searches; set_rating: the two rating
// updates and the playing track), never across a request to the server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/records.h"
#include "commands/reply.h"
#include "state/state.h"
#include "subsonic/records.h"

namespace halvo::commands {

using state::StatePtr;

// ---- from the cache alone ("Cache not initialized" before sign-in)

CommandResult get_all_albums(const StatePtr& state);
CommandResult get_all_tracks(const StatePtr& state, std::optional<int32_t> offset,
                             std::optional<int32_t> limit, std::optional<std::string> sort_field,
                             std::optional<std::string> sort_dir);
CommandResult get_cached_tracks_by_rating(const StatePtr& state, std::optional<int32_t> offset,
                                          std::optional<int32_t> limit);
// The stored track as a Song, or null.
CommandResult get_cached_track(const StatePtr& state, std::string id);

// ---- the cache first, else the server (a cache failure only sends the call to the server)

CommandResult get_artist(const StatePtr& state, std::string id);
CommandResult get_album(const StatePtr& state, std::string id);
CommandResult get_genres(const StatePtr& state);
CommandResult get_songs_by_genre(const StatePtr& state, std::string genre,
                                 std::optional<int32_t> size, std::optional<int32_t> offset);

// ---- from the server alone ("Not connected" before sign-in)

CommandResult get_artists(const StatePtr& state);
CommandResult get_album_list(const StatePtr& state, std::string list_type,
                             std::optional<int32_t> size, std::optional<int32_t> offset);

// ---- search

// Artists, albums and tracks of the cache under one hold of its lock:
// {"artists":[...],"albums":[...],"songs":[...]}.
CommandResult search_all(const StatePtr& state, std::string query);
CommandResult search_local(const StatePtr& state, std::string query);
// The server's own search.
CommandResult search(const StatePtr& state, std::string query);

// ---- ratings, play reports and history

// The server first; then, when a cache is open, its track and album of that id; then the
// playing track when it has that id. A later failure never undoes an earlier write.
CommandResult set_rating(const StatePtr& state, std::string id, int32_t rating);
CommandResult scrobble(const StatePtr& state, std::string id);
// A play made now, or at `played_at` (UTC, "%Y-%m-%d %H:%M:%S"), into the open library; one the
// library refuses answers its refusal and is kept for it, to be written later at its time.
CommandResult record_play(const StatePtr& state, std::string track_id,
                          std::optional<std::string> played_at);

// ---- shared rules

// An album without a cover id shows its own id's cover; a present id (even "") stays.
std::vector<subsonic::Album> fill_album_cover_art(std::vector<subsonic::Album> albums);
// The server's tracks in the cache's track form, in the same order.
std::vector<cache::CachedTrack> songs_to_cached_tracks(const std::vector<subsonic::Song>& songs);

}  // namespace halvo::commands
