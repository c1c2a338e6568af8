#pragma once

// The tag commands. A tag is a playlist on the user's server, and a track carries the tag while
// it is a member of that playlist; the cache mirrors the playlists so that tags show without
// asking the server. Tag names are trimmed of white space and matched with the ASCII letters
// folded. A tag's colour lives only in the cache.
//
// The commands that change the server (apply, remove, rename, delete) take turns through the
// state's tag edits, change the server first and the cache second, and hold no lock while they
// wait for the server. When the server refuses a request about a cached playlist, they ask it
// whether the playlist still exists; one that another client deleted leaves the cache, and the
// command does what it can of what was asked (see each). The reads answer from the cache alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.h"
#include "commands/reply.h"
#include "state/state.h"
#include "subsonic/records.h"

namespace halvo::commands {

// The tag colour keys, in the order the page offers them; "default" means none was chosen.
inline constexpr std::array<std::string_view, 9> kTagColors = {
    "default", "red", "orange", "yellow", "green", "blue", "purple", "pink", "teal"};

// The tags of one requested track, in the order of their lower-cased names.
struct TrackTags {
  std::string track_id;
  std::vector<cache::TagInfo> tags;

  bool operator==(const TrackTags&) const = default;
};

// {"trackId":...,"tags":[{"name":...,"color":...},...]} for each, in order.
std::string serialize(const std::vector<TrackTags>& list);

// Whether the server's refusal of an add says that the track is in the playlist already.
bool says_already_member(std::string_view refusal);

// Puts the track under the tag: stores the track, finds the tag's playlist in the cache or
// creates it on the server, adds the track on the server unless the cache shows it there, and
// records the membership. Answers the playlist's id. A cached playlist that another client
// deleted is created again, with the tag's colour, and the track added to the new one.
CommandResult apply_playlist_tag(const state::StatePtr& state, subsonic::Song song,
                                 std::string tag_name);
// Takes the track off the tag's playlist on the server (every entry of it there), then writes
// the playlist's members as the server holds them afterwards. A playlist that another client
// deleted leaves the cache, and the tag is off.
CommandResult remove_playlist_tag(const state::StatePtr& state, std::string track_id,
                                  std::string tag_name);
// A playlist that another client deleted leaves the cache, and the call fails "Playlist '{}' no
// longer exists on the server" with the name it had.
CommandResult rename_playlist(const state::StatePtr& state, std::string playlist_id,
                              std::string name);
// A playlist that another client deleted already leaves the cache as well.
CommandResult delete_playlist(const state::StatePtr& state, std::string playlist_id);
// Cache only: no server request and no client needed.
CommandResult set_playlist_color(const state::StatePtr& state, std::string playlist_id,
                                 std::string color);

CommandResult list_cached_playlists(const state::StatePtr& state);
CommandResult get_cached_playlist_tracks(const state::StatePtr& state, std::string playlist_id,
                                         std::optional<int32_t> offset,
                                         std::optional<int32_t> limit);
CommandResult get_cached_tags_for_tracks(const state::StatePtr& state,
                                         std::vector<std::string> track_ids);
CommandResult get_cached_track_tags(const state::StatePtr& state, std::string track_id);

}  // namespace halvo::commands
