/*
 * Turns the cache's records into JSON text and copies a server song into its cached form. A writer
 * builds a local string through a JsonObject, chains the keys in output order and closes the
 * object with end before returning the string. Copying and writing a cached track both expand the
 * field list from the header, so they follow it without edits here, while the tag and statistics
 * writers spell out their keys by hand. The statistics lists are first rendered as complete
 * arrays, then placed in the outer object as ready JSON.
 */
#include "cache/records.h"

#include "util/json_writer.h"

namespace halvo::cache {

namespace {

using util::JsonObject;

std::string write(const TopTrack& t) {
  std::string out;
  JsonObject w(out);
  w.field("id", t.id).field("title", t.title).field("artist", t.artist).field("album", t.album);
  w.field("cover_art", t.cover_art).field("album_id", t.album_id).field("artist_id", t.artist_id);
  w.field("plays", t.plays).end();
  return out;
}

std::string write(const TopArtist& a) {
  std::string out;
  JsonObject w(out);
  w.field("id", a.id).field("name", a.name).field("cover_art", a.cover_art);
  w.field("plays", a.plays).field("track_count", a.track_count).end();
  return out;
}

std::string write(const TopAlbum& a) {
  std::string out;
  JsonObject w(out);
  w.field("id", a.id).field("name", a.name).field("artist", a.artist);
  w.field("cover_art", a.cover_art).field("artist_id", a.artist_id).field("plays", a.plays).end();
  return out;
}

std::string write(const TopGenre& g) {
  std::string out;
  JsonObject w(out);
  w.field("genre", g.genre).field("plays", g.plays).field("track_count", g.track_count).end();
  return out;
}

std::string write(const DailyPlays& d) {
  std::string out;
  JsonObject w(out);
  w.field("date", d.date).field("count", d.count).field("duration_secs", d.duration_secs).end();
  return out;
}

// The element type picks the write overload. A new overload has to stand above this template,
// because argument-dependent lookup does not reach into the unnamed namespace.
template <class T>
std::string list_json(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before every item except the first, so two items give [a,b] and an empty
    // vector gives [].
    if (i) out.push_back(',');
    out += write(items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

CachedTrack to_cached_track(const subsonic::Song& song) {
  CachedTrack track;
// Expands to one assignment per listed field. The members take their types from subsonic::Song, so
// nothing is converted.
#define HALVO_COPY_FIELD(name) track.name = song.name;
  HALVO_CACHED_TRACK_FIELDS(HALVO_COPY_FIELD)
#undef HALVO_COPY_FIELD
  return track;
}

std::string serialize(const CachedTrack& t) {
  std::string out;
  JsonObject w(out);
// The key is the member's own spelling: bit_rate expands to w.field("bit_rate", t.bit_rate).
// Renaming a field in the list therefore also changes the JSON.
#define HALVO_WRITE_FIELD(name) w.field(#name, t.name);
  HALVO_CACHED_TRACK_FIELDS(HALVO_WRITE_FIELD)
#undef HALVO_WRITE_FIELD
  w.end();
  return out;
}

std::string serialize(const std::vector<CachedTrack>& tracks) {
  std::string out = "[";
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (i) out.push_back(',');
    out += serialize(tracks[i]);
  }
  out.push_back(']');
  return out;
}

std::string serialize(const TagInfo& tag) {
  std::string out;
  JsonObject(out).field("name", tag.name).field("color", tag.color).end();
  return out;
}

std::string serialize(const LibraryStats& s) {
  std::string out;
  JsonObject w(out);
  w.field("total_tracks", s.total_tracks).field("total_albums", s.total_albums);
  w.field("total_artists", s.total_artists).field("total_genres", s.total_genres);
  w.field("total_play_count", s.total_play_count);
  w.field("total_play_duration_secs", s.total_play_duration_secs);
  w.field("period_plays", s.period_plays).field("period_unique_tracks", s.period_unique_tracks);
  w.field("period_unique_artists", s.period_unique_artists);
  w.field("period_unique_albums", s.period_unique_albums);
  w.field("period_duration_secs", s.period_duration_secs);
  w.field("prev_plays", s.prev_plays).field("prev_unique_tracks", s.prev_unique_tracks);
  w.field("prev_unique_artists", s.prev_unique_artists);
  w.field("prev_unique_albums", s.prev_unique_albums);
  w.field("prev_duration_secs", s.prev_duration_secs);
  // The arrays are already JSON text, hence raw instead of field.
  w.raw("top_tracks", list_json(s.top_tracks)).raw("top_artists", list_json(s.top_artists));
  w.raw("top_albums", list_json(s.top_albums)).raw("top_genres", list_json(s.top_genres));
  w.raw("daily_plays", list_json(s.daily_plays)).end();
  return out;
}

}  // namespace halvo::cache
