#include <memory>

#include "commands/library.h"
#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {
namespace {

struct SearchAll {
  std::vector<subsonic::Artist> artists;
  std::vector<subsonic::Album> albums;
  std::vector<cache::CachedTrack> songs;
};

std::string serialize(const SearchAll& found) {
  std::string out;
  util::JsonObject(out)
      .raw("artists", subsonic::serialize(found.artists))
      .raw("albums", subsonic::serialize(found.albums))
      .raw("songs", cache::serialize(found.songs))
      .end();
  return out;
}

}  // namespace

CommandResult search_all(const StatePtr& state, std::string query) {
  // One hold of the lock for all three, so the lists come from one state of the cache. The
  // first failing search ends the call, and nothing found before it is answered.
  auto found = state->with_cache([&](cache::Cache& c) -> Result<SearchAll> {
    SearchAll out;
    auto artists = c.search_artists(query);
    if (!artists) return fail(artists.error());
    out.artists = std::move(*artists);
    auto albums = c.search_albums(query);
    if (!albums) return fail(albums.error());
    out.albums = std::move(*albums);
    auto songs = c.search_tracks(query);
    if (!songs) return fail(songs.error());
    out.songs = std::move(*songs);
    return out;
  });
  if (!found) return fail(found.error());
  return raw_reply(serialize(*found));
}

CommandResult search_local(const StatePtr& state, std::string query) {
  auto songs = state->with_cache([&](cache::Cache& c) { return c.search_tracks(query); });
  if (!songs) return fail(songs.error());
  return raw_reply(cache::serialize(*songs));
}

CommandResult search(const StatePtr& state, std::string query) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto found = client->search(query);
  if (!found) return fail(found.error());
  return raw_reply(subsonic::serialize(*found));
}

}  // namespace halvo::commands
