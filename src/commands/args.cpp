/*
 * Reads command arguments from JSON into songs; a single track and each list item pass the same
 * object check before the record parser, so both fail alike.
 */
#include "commands/args.h"

#include "subsonic/records_json.h"

namespace halvo::commands::kind {
namespace {

Result<subsonic::Song> read_song(const Json& v) {
  if (!v.is_object()) return fail(util::args::wrong_type(v, "struct Song"));
  return subsonic::deserialize_song(v);
}

}  // namespace

Result<subsonic::Song> Track::read(const Json& v) { return read_song(v); }

Result<std::vector<subsonic::Song>> TrackList::read(const Json& v) {
  if (!v.is_array()) return fail(util::args::wrong_type(v, "a sequence"));
  std::vector<subsonic::Song> songs;
  songs.reserve(v.size());
  for (const auto& item : v) {
    auto song = read_song(item);
    // One bad item fails the whole list, its error passed on without the position; an empty array
    // gives an empty list.
    if (!song) return fail(song.error());
    songs.push_back(std::move(*song));
  }
  return songs;
}

}  // namespace halvo::commands::kind
