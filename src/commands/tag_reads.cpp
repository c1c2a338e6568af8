/*
 * Reads playlists, their tracks and the tags of tracks from the cache, without a request to the
 * server. A handler runs its query inside with_cache and writes the JSON after the callback has
 * returned; a failed query becomes the command's error.
 */
#include <utility>

#include "cache/records.h"
#include "commands/tags.h"
#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {

namespace {

constexpr int32_t kDefaultPageSize = 50;

}  // namespace

// An empty list gives [], and a track without tags keeps its entry: t1 alone gives
// [{"trackId":"t1","tags":[]}].
std::string serialize(const std::vector<TrackTags>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    std::string tags = "[";
    for (std::size_t t = 0; t < list[i].tags.size(); ++t) {
      if (t) tags += ",";
      tags += cache::serialize(list[i].tags[t]);
    }
    tags += "]";
    util::JsonObject(out).field("trackId", list[i].track_id).raw("tags", tags).end();
  }
  return out + "]";
}

CommandResult list_cached_playlists(const state::StatePtr& state) {
  auto playlists = state->with_cache([](cache::Cache& c) { return c.get_cached_playlists(); });
  if (!playlists) return fail(std::move(playlists.error()));
  return raw_reply(subsonic::serialize(*playlists));
}

CommandResult get_cached_playlist_tracks(const state::StatePtr& state, std::string playlist_id,
                                         std::optional<int32_t> offset,
                                         std::optional<int32_t> limit) {
  // Without an offset the page starts at 0, and without a limit it holds kDefaultPageSize tracks;
  // given values are passed on unchanged.
  auto tracks = state->with_cache([&](cache::Cache& c) {
    return c.get_flat_songs_for_playlist(playlist_id, offset.value_or(0),
                                         limit.value_or(kDefaultPageSize));
  });
  if (!tracks) return fail(std::move(tracks.error()));
  return raw_reply(cache::serialize(*tracks));
}

CommandResult get_cached_tags_for_tracks(const state::StatePtr& state,
                                         std::vector<std::string> track_ids) {
  // Nothing asked, nothing to look up: answered without the cache, also before sign-in.
  if (track_ids.empty()) return raw_reply("[]");
  auto tags =
      state->with_cache([&](cache::Cache& c) { return c.get_tags_for_track_ids(track_ids); });
  if (!tags) return fail(std::move(tags.error()));
  std::vector<TrackTags> answer;
  answer.reserve(track_ids.size());
  // Ids and tag lists are paired by index, so the cache must answer with one list for each id, in
  // the order asked. The ids are moved out only now that the query is done with them.
  for (std::size_t i = 0; i < track_ids.size(); ++i) {
    answer.push_back({std::move(track_ids[i]), std::move((*tags)[i])});
  }
  return raw_reply(serialize(answer));
}

// Answers bare tag names as a flat array of strings, where get_cached_tags_for_tracks gives whole
// tag records grouped by track.
CommandResult get_cached_track_tags(const state::StatePtr& state, std::string track_id) {
  auto names =
      state->with_cache([&](cache::Cache& c) { return c.get_tag_names_for_track(track_id); });
  if (!names) return fail(std::move(names.error()));
  return raw_reply(util::json_string_array(*names));
}

}  // namespace halvo::commands
