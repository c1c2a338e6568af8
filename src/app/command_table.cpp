/*
 * Ties the command names that the page sends to their handlers and to the names and types of the
 * arguments they take. A row starts with command(), gains its arguments one step at a time, and
 * ends with to(), which names the handler. Core::invoke looks a row up by name and runs it on a
 * worker thread with the page's JSON object; a name without a row is answered with "not found".
 * The table is built once, on first use, and is only read after that.
 */
#include "app/command_table.h"

#include "commands/ai_relay.h"
#include "commands/connect.h"
#include "commands/cover_art.h"
#include "commands/library.h"
#include "commands/playback.h"
#include "commands/stats.h"
#include "commands/sync.h"
#include "commands/tags.h"

namespace halvo::app {
namespace {

using namespace commands;

// The string is what the page calls, and the argument strings are the keys of its JSON object.
// Both are part of the contract with the page, so renaming a handler in C++ must leave them as
// they are. Each command name appears once; the order of the rows only groups them for reading.
std::vector<Command> all_commands() {
  std::vector<Command> t;
  // Application shell
  t.push_back(command("connect").text("url").text("username").text("password").to(&connect));
  // Library sync
  t.push_back(command("sync_library").to(&sync_library));
  t.push_back(command("sync_playlists_to_cache").to(&sync_playlists_to_cache));
  // Playback
  t.push_back(command("play_track").track("track").to(&play_track));
  // Positions in a list or queue are declared with index, here and in the jump, move and remove
  // rows, while sizes, offsets and limits use opt_i32.
  t.push_back(
      command("play_track_in_context").tracks("tracks").index("index").to(&play_track_in_context));
  t.push_back(command("play_next").to(&play_next));
  t.push_back(command("play_previous").to(&play_previous));
  t.push_back(command("jump_to_in_queue").index("index").to(&jump_to_in_queue));
  t.push_back(command("pause").to(&pause));
  t.push_back(command("resume").to(&resume));
  t.push_back(command("stop").to(&stop));
  // Argument keys are camelCase although command names are snake_case, so the key is positionSecs,
  // not position_secs.
  t.push_back(command("seek").f64("positionSecs").to(&seek));
  t.push_back(command("set_volume").f32("volume").to(&set_volume));
  t.push_back(command("get_playback_state").to(&get_playback_state));
  t.push_back(command("add_to_queue").track("track").to(&add_to_queue));
  t.push_back(command("insert_next_in_queue").track("track").to(&insert_next_in_queue));
  t.push_back(command("move_in_queue").index("from").index("to").to(&move_in_queue));
  t.push_back(command("remove_from_queue").index("index").to(&remove_from_queue));
  t.push_back(command("clear_queue").to(&clear_queue));
  t.push_back(command("get_queue").to(&get_queue));
  t.push_back(command("toggle_shuffle").to(&toggle_shuffle));
  t.push_back(command("toggle_repeat").to(&toggle_repeat));
  t.push_back(command("stream_track").text("id").to(&stream_track));
  // Library browsing, statistics and cover art
  t.push_back(command("get_all_albums").to(&get_all_albums));
  // Only listType is required. The row gives no default for size or offset, so what their absence
  // means is settled further on, not here.
  t.push_back(command("get_album_list")
                  .text("listType")
                  .opt_i32("size")
                  .opt_i32("offset")
                  .to(&get_album_list));
  t.push_back(command("get_artists").to(&get_artists));
  t.push_back(command("get_artist").text("id").to(&get_artist));
  t.push_back(command("get_album").text("id").to(&get_album));
  t.push_back(command("get_genres").to(&get_genres));
  t.push_back(command("get_songs_by_genre")
                  .text("genre")
                  .opt_i32("size")
                  .opt_i32("offset")
                  .to(&get_songs_by_genre));
  // Paging here uses offset and limit, whereas get_album_list and get_songs_by_genre use size and
  // offset. The keys are not interchangeable: a size sent to this command matches no argument of
  // its row.
  t.push_back(command("get_all_tracks")
                  .opt_i32("offset")
                  .opt_i32("limit")
                  .opt_text("sortField")
                  .opt_text("sortDir")
                  .to(&get_all_tracks));
  t.push_back(command("get_cached_tracks_by_rating")
                  .opt_i32("offset")
                  .opt_i32("limit")
                  .to(&get_cached_tracks_by_rating));
  t.push_back(command("get_cached_track").text("id").to(&get_cached_track));
  t.push_back(command("search_all").text("query").to(&search_all));
  t.push_back(command("search_local").text("query").to(&search_local));
  t.push_back(command("search").text("query").to(&search));
  t.push_back(command("set_rating").text("id").i32("rating").to(&set_rating));
  t.push_back(command("scrobble").text("id").to(&scrobble));
  t.push_back(command("record_play").text("trackId").opt_text("playedAt").to(&record_play));
  t.push_back(command("get_stats").text("period").to(&get_stats));
  t.push_back(command("get_cover_art_cached").text("id").opt_i32("size").to(&get_cover_art_cached));
  t.push_back(command("get_cover_art_url").text("id").opt_i32("size").to(&get_cover_art_url));
  t.push_back(command("fetch_cover_art").text("id").opt_i32("size").to(&fetch_cover_art));
  // Found by artist and album names, unlike the three cover commands above, which take an id.
  t.push_back(command("fetch_external_cover_art")
                  .text("artist")
                  .text("album")
                  .opt_i32("size")
                  .to(&fetch_external_cover_art));
  // Playlists as tags
  t.push_back(command("apply_playlist_tag").track("song").text("tagName").to(&apply_playlist_tag));
  // Needs just the track's id, while apply_playlist_tag takes a whole track under the key song.
  // Both name the tag by its text; the rename, delete and color rows below use playlistId instead.
  t.push_back(
      command("remove_playlist_tag").text("trackId").text("tagName").to(&remove_playlist_tag));
  t.push_back(command("rename_playlist").text("playlistId").text("name").to(&rename_playlist));
  t.push_back(command("delete_playlist").text("playlistId").to(&delete_playlist));
  t.push_back(
      command("set_playlist_color").text("playlistId").text("color").to(&set_playlist_color));
  t.push_back(command("list_cached_playlists").to(&list_cached_playlists));
  t.push_back(command("get_cached_playlist_tracks")
                  .text("playlistId")
                  .opt_i32("offset")
                  .opt_i32("limit")
                  .to(&get_cached_playlist_tracks));
  t.push_back(
      command("get_cached_tags_for_tracks").text_list("trackIds").to(&get_cached_tags_for_tracks));
  t.push_back(command("get_cached_track_tags").text("trackId").to(&get_cached_track_tags));
  // Library assistant
  t.push_back(command("proxy_anthropic").text("apiKey").text("body").to(&proxy_anthropic));
  return t;
}

}  // namespace

// The static local is initialized once even if several threads call at the same time, and it lives
// until the process ends. That lifetime matters: Core::invoke hands a pointer to a row to a worker
// thread, so the rows must not move or be destroyed while a command runs.
const commands::CommandTable& command_table() {
  static const commands::CommandTable table(all_commands());
  return table;
}

}  // namespace halvo::app
