/*
 * Answers the library's read commands by fetching records, filling in missing album covers and
 * serializing the result into a raw reply. Three routes exist: cache-only reads go through
 * with_cache and report its error; cache-first reads go through from_cache and turn to the server
 * when it yields nothing; the remaining reads ask the server directly. The cache's work finishes
 * inside a lambda under its lock, and serializing and server requests come after it has returned.
 * Server calls run on a client obtained from the state for that one call, and nothing fetched is
 * written back to the cache here.
 */
#include <memory>
#include <utility>

#include "commands/library.h"
#include "subsonic/records_json.h"

namespace halvo::commands {
namespace {

// Page size used when the caller gives none; a size that is given goes through unchanged.
constexpr int32_t kDefaultPage = 50;

// The cache's answer for the cache-first reads: the value when a cache is open and `read`
// yields one worth answering, otherwise none (the caller then asks the server). A cache error
// is dropped here on purpose: it only sends the call to the server.
template <class T, class Read>
std::optional<T> from_cache(const StatePtr& state, Read&& read) {
  // The value is returned out of the lambda, so the lock is already released when the caller goes
  // on to the server. The return type is spelled out because the two returns differ in type.
  return state->cache.with([&](std::unique_ptr<cache::Cache>& c) -> std::optional<T> {
    // No open cache counts as a miss here, whereas with_cache would answer an error and end the
    // command.
    if (!c) return std::nullopt;
    return read(*c);
  });
}

void fill_cover(std::optional<std::string>& cover_art, const std::string& id) {
  if (!cover_art) cover_art = id;
}

void fill_cover_art(subsonic::ArtistDetail& artist) {
  // The album list is itself optional; an absent one stays absent rather than becoming an empty
  // list.
  if (!artist.album) return;
  for (auto& album : *artist.album) fill_cover(album.cover_art, album.id);
}

void fill_cover_art(subsonic::AlbumDetail& album) { fill_cover(album.cover_art, album.id); }

}  // namespace

std::vector<subsonic::Album> fill_album_cover_art(std::vector<subsonic::Album> albums) {
  for (auto& album : albums) fill_cover(album.cover_art, album.id);
  return albums;
}

std::vector<cache::CachedTrack> songs_to_cached_tracks(const std::vector<subsonic::Song>& songs) {
  std::vector<cache::CachedTrack> out;
  out.reserve(songs.size());
  // One output per input, so index i in the result is still song i of the input.
  for (const auto& s : songs) out.push_back(cache::to_cached_track(s));
  return out;
}

// ---------------------------------------------------------------- from the cache alone

CommandResult get_all_albums(const StatePtr& state) {
  auto albums = state->with_cache([](cache::Cache& c) -> Result<std::vector<subsonic::Album>> {
    auto all = c.get_all_albums();
    // An error leaves before the dereference below, which needs a value.
    if (!all) return all;
    return fill_album_cover_art(std::move(*all));
  });
  if (!albums) return fail(albums.error());
  return raw_reply(subsonic::serialize(*albums));
}

CommandResult get_all_tracks(const StatePtr& state, std::optional<int32_t> offset,
                             std::optional<int32_t> limit, std::optional<std::string> sort_field,
                             std::optional<std::string> sort_dir) {
  auto tracks = state->with_cache([&](cache::Cache& c) {
    // Only absent arguments get defaults: offset 100 with no limit asks for 50 tracks from 100,
    // and an empty sort field is passed on as it is.
    return c.get_tracks_paged(offset.value_or(0), limit.value_or(kDefaultPage),
                              sort_field.value_or("title"), sort_dir.value_or("asc"));
  });
  if (!tracks) return fail(tracks.error());
  return raw_reply(cache::serialize(*tracks));
}

CommandResult get_cached_tracks_by_rating(const StatePtr& state, std::optional<int32_t> offset,
                                          std::optional<int32_t> limit) {
  auto tracks = state->with_cache([&](cache::Cache& c) {
    return c.get_tracks_by_rating(offset.value_or(0), limit.value_or(kDefaultPage));
  });
  if (!tracks) return fail(tracks.error());
  return raw_reply(cache::serialize(*tracks));
}

CommandResult get_cached_track(const StatePtr& state, std::string id) {
  auto track = state->with_cache([&](cache::Cache& c) { return c.get_track_by_id(id); });
  if (!track) return fail(track.error());
  // Two layers are told apart: a failed lookup has answered its error above, while a lookup that
  // found no such track answers null. The server is not asked in either case.
  if (!*track) return null_reply();
  return raw_reply(subsonic::serialize(**track));
}

// ---------------------------------------------------------------- the cache first

CommandResult get_artist(const StatePtr& state, std::string id) {
  auto cached = from_cache<subsonic::ArtistDetail>(
      state, [&](cache::Cache& c) -> std::optional<subsonic::ArtistDetail> {
        auto artist = c.get_artist_with_albums(id);
        // A cache error and an unknown id both become none, so either one leads to the server.
        if (!artist || !*artist) return std::nullopt;
        fill_cover_art(**artist);
        return std::move(**artist);
      });
  if (cached) return raw_reply(subsonic::serialize(*cached));

  // Reached only after a miss. If there is no client either, the caller sees the client's error;
  // the cache's own error is already gone.
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto artist = client->get_artist(id);
  if (!artist) return fail(artist.error());
  // The same filling as on the cache path, so the reply's album covers follow one rule whichever
  // source answered.
  fill_cover_art(*artist);
  return raw_reply(subsonic::serialize(*artist));
}

CommandResult get_album(const StatePtr& state, std::string id) {
  auto cached = from_cache<subsonic::AlbumDetail>(
      state, [&](cache::Cache& c) -> std::optional<subsonic::AlbumDetail> {
        auto album = c.get_album_with_tracks(id);
        // The outer test must come first: the inner optional exists only when the lookup
        // succeeded.
        if (!album || !*album) return std::nullopt;
        fill_cover_art(**album);
        return std::move(**album);
      });
  if (cached) return raw_reply(subsonic::serialize(*cached));

  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto album = client->get_album(id);
  if (!album) return fail(album.error());
  fill_cover_art(*album);
  return raw_reply(subsonic::serialize(*album));
}

CommandResult get_genres(const StatePtr& state) {
  // An empty list from the cache means the sync has stored no genre yet: the server may know.
  auto cached = from_cache<std::vector<subsonic::Genre>>(
      state, [](cache::Cache& c) -> std::optional<std::vector<subsonic::Genre>> {
        auto genres = c.get_genres();
        if (!genres || genres->empty()) return std::nullopt;
        return std::move(*genres);
      });
  if (cached) return raw_reply(subsonic::serialize(*cached));

  auto client = state->copy_client();
  // With no genre stored and no client, the reply is therefore an error, not an empty list.
  if (!client) return fail(client.error());
  auto genres = client->get_genres();
  if (!genres) return fail(genres.error());
  return raw_reply(subsonic::serialize(*genres));
}

CommandResult get_songs_by_genre(const StatePtr& state, std::string genre,
                                 std::optional<int32_t> size, std::optional<int32_t> offset) {
  // Resolved once, so the cache and the server are asked for the same page.
  const int32_t count = size.value_or(kDefaultPage);
  const int32_t from = offset.value_or(0);
  // Any answer of the cache is final, an empty page included.
  auto cached = from_cache<std::vector<cache::CachedTrack>>(
      state, [&](cache::Cache& c) -> std::optional<std::vector<cache::CachedTrack>> {
        // The cache takes offset before count and the server call below takes count before offset.
        // Both are int32_t, so a swap would still compile. Size 20 with offset 40 becomes (genre,
        // 40, 20) here and (genre, 20, 40) there.
        auto tracks = c.get_tracks_by_genre(genre, from, count);
        if (!tracks) return std::nullopt;
        return std::move(*tracks);
      });
  if (cached) return raw_reply(cache::serialize(*cached));

  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto songs = client->get_songs_by_genre(genre, count, from);
  if (!songs) return fail(songs.error());
  // Converted to the cache's track form so that the reply has one shape from either source.
  return raw_reply(cache::serialize(songs_to_cached_tracks(*songs)));
}

// ---------------------------------------------------------------- from the server alone

CommandResult get_artists(const StatePtr& state) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  auto artists = client->get_artists();
  if (!artists) return fail(artists.error());
  return raw_reply(subsonic::serialize(*artists));
}

CommandResult get_album_list(const StatePtr& state, std::string list_type,
                             std::optional<int32_t> size, std::optional<int32_t> offset) {
  auto client = state->copy_client();
  if (!client) return fail(client.error());
  // Size comes before offset here, the reverse of the cache's paged reads.
  auto albums = client->get_album_list(list_type, size.value_or(kDefaultPage), offset.value_or(0));
  if (!albums) return fail(albums.error());
  return raw_reply(subsonic::serialize(fill_album_cover_art(std::move(*albums))));
}

}  // namespace halvo::commands
