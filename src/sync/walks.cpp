#include "sync/walks.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "sync/listing.h"
#include "util/log.h"

namespace halvo::sync {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestPause = 100ms;
constexpr auto kEveryTenthAlbumPause = 500ms;
constexpr int32_t kNewestAlbumCount = 50;
// Albums per cache batch of a walk that neither pauses nor stops between albums (the command
// `sync_library`): each commit then covers several albums, which makes a large library's walk
// several times faster, while a waiting command waits for these few albums at most.
constexpr size_t kAlbumsPerBatch = 16;
// Tracks per cache transaction. A command that waits for the cache lock while a walk writes
// waits for at most this many (a few tens of milliseconds), however large an album is.
constexpr size_t kTracksPerStep = 1000;
// How long the walk, between two steps of a large album, waits for those who wait for the lock.
constexpr auto kLetWaitersIn = 200ms;

void send(const WalkHooks& hooks, SyncStatus status) {
  if (hooks.status) hooks.status(status);
}

bool may_go_on(const WalkHooks& hooks) { return !hooks.should_continue || hooks.should_continue(); }

bool pause(const WalkHooks& hooks, std::chrono::milliseconds duration) {
  return !hooks.pause || hooks.pause(duration);
}

template <class Counts>
WalkOutcome<Counts> failed(std::string error) {
  return {WalkEnd::Failed, Counts{}, std::move(error)};
}

template <class Counts>
WalkOutcome<Counts> stopped() {
  return {WalkEnd::Stopped, Counts{}, {}};
}

}  // namespace

namespace detail {

Result<bool> cache_step(state::AppState& state, const WalkHooks& hooks, bool transaction,
                        const std::function<Status(cache::Cache&)>& step) {
  return state.with_cache([&](cache::Cache& cache) -> Result<bool> {
    if (!may_go_on(hooks)) return false;
    Status done = transaction ? cache.write_batch([&] { return step(cache); }) : step(cache);
    if (!done) return fail(done.error());
    return true;
  });
}

}  // namespace detail

namespace {

// An album of the walk with the answer to its request: written from the artist's list, with the
// tracks of the detail when the request succeeded.
struct FetchedAlbum {
  subsonic::Album entry;
  Result<subsonic::AlbumReply> reply;

  std::size_t song_count() const { return reply ? reply->song_count() : 0; }
};

// Writes the tracks of `batch` as the server lists them, their ratings included, and notes them
// in `listing` (the full walk's; none for the incremental walk).
Status write_tracks(cache::Cache& cache, const std::vector<subsonic::Song>& batch,
                    Listing* listing) {
  for (const auto& song : batch) {
    if (auto done = cache.upsert_track(song, cache::RatingWrite::AsListed); !done) return done;
    if (listing) listing->track(song.id);
  }
  return {};
}

// Writes the album's row and the tracks of `batch` (the last part of its songs, or all).
Status write_album(cache::Cache& cache, const subsonic::Album& entry,
                   const std::vector<subsonic::Song>& batch, Listing* listing) {
  if (auto done = cache.upsert_album(entry, cache::RatingWrite::AsListed); !done) return done;
  return write_tracks(cache, batch, listing);
}

// Writes one album with its tracks, `tracks` counting those written. An album that fits in one
// batch is one cache step; a larger one is written kTracksPerStep tracks at a time, one
// transaction each, and the cache lock goes to whoever waits for it between them. Its row goes in
// with the last step: until all its tracks are written the album is not in the cache, so a walk
// that fails or stops halfway leaves nothing that a later walk would take as known.
Result<bool> write_album_in_steps(state::AppState& state, const WalkHooks& hooks,
                                  const FetchedAlbum& album, uint64_t& tracks,
                                  Listing* listing = nullptr) {
  if (album.song_count() == 0) {
    return detail::cache_step(state, hooks, true, [&](cache::Cache& cache) {
      return write_album(cache, album.entry, {}, listing);
    });
  }
  Result<bool> step = true;
  album.reply->for_each_batch(kTracksPerStep, [&](std::vector<subsonic::Song>& batch, bool last) {
    step = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) {
      return last ? write_album(cache, album.entry, batch, listing)
                  : write_tracks(cache, batch, listing);
    });
    if (!step || !*step) return false;
    tracks += batch.size();
    if (!last) state.cache.let_waiters_in(kLetWaitersIn);
    return true;
  });
  return step;
}

// How a cache step ends a walk: not at all while it may go on.
template <class Counts>
std::optional<WalkOutcome<Counts>> end_after(const Result<bool>& step) {
  if (!step) return failed<Counts>(step.error());
  if (!*step) return stopped<Counts>();
  return std::nullopt;
}

Result<bool> write_artists(state::AppState& state, const WalkHooks& hooks,
                           const std::vector<subsonic::Artist>& artists) {
  return detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
    for (const auto& artist : artists) {
      if (auto done = cache.upsert_artist(artist); !done) return done;
    }
    return {};
  });
}

// The albums of the full walk fetched and not yet written: one at a time, or up to
// kAlbumsPerBatch (and kTracksPerStep tracks) when nothing waits between albums. A
// batch that fails is rolled back as a whole and its albums are written again one batch each,
// so that those before the failing one stay written. An album larger than one step is written
// on its own, in steps.
class AlbumWriter {
 public:
  AlbumWriter(state::AppState& state, const WalkHooks& hooks, FullCounts& counts, Listing& listing)
      : state_(state), hooks_(hooks), counts_(counts), listing_(listing), grouped_(!hooks.pause) {}

  Result<bool> add(FetchedAlbum album) {
    const std::size_t songs = album.song_count();
    if (songs > kTracksPerStep) {
      if (auto step = flush(); !step || !*step) return step;
      return write_album_in_steps(state_, hooks_, album, counts_.tracks, &listing_);
    }
    if (pending_songs_ + songs > kTracksPerStep) {
      if (auto step = flush(); !step || !*step) return step;
    }
    pending_songs_ += songs;
    pending_.push_back(std::move(album));
    if (grouped_ && pending_.size() < kAlbumsPerBatch) return true;
    return flush();
  }

  Result<bool> flush() {
    if (pending_.empty()) return true;
    auto step = write(pending_);
    if (!step && pending_.size() > 1) {
      for (size_t i = 0; i < pending_.size(); ++i) {
        step = write(std::span(pending_).subspan(i, 1));
        if (!step || !*step) break;
      }
    }
    pending_.clear();
    pending_songs_ = 0;
    return step;
  }

 private:
  Result<bool> write(std::span<const FetchedAlbum> albums) {
    uint64_t tracks = 0;
    auto step = detail::cache_step(state_, hooks_, true, [&](cache::Cache& cache) -> Status {
      tracks = 0;
      std::vector<subsonic::Song> songs;
      for (const auto& album : albums) {
        songs.clear();
        if (album.song_count() > 0) {
          album.reply->for_each_batch(album.song_count(),
                                      [&](std::vector<subsonic::Song>& all, bool) {
                                        songs = std::move(all);
                                        return true;
                                      });
        }
        if (auto done = write_album(cache, album.entry, songs, &listing_); !done) return done;
        tracks += songs.size();
      }
      return {};
    });
    if (step && *step) counts_.tracks += tracks;
    return step;
  }

  state::AppState& state_;
  const WalkHooks& hooks_;
  FullCounts& counts_;
  Listing& listing_;
  const bool grouped_;
  std::vector<FetchedAlbum> pending_;
  std::size_t pending_songs_ = 0;
};

// One artist of the full walk: its album list, then each album with its tracks. An artist whose
// list cannot be fetched is skipped without a word; a failed album request still writes the
// album from the artist's list, without tracks. A detail without an album list is an artist
// without albums (servers leave empty lists out).
std::optional<WalkOutcome<FullCounts>> walk_artist(const subsonic::SubsonicClient& client,
                                                   const WalkHooks& hooks,
                                                   const subsonic::Artist& artist,
                                                   AlbumWriter& writer, FullCounts& counts,
                                                   Listing& listing) {
  if (!pause(hooks, kRequestPause)) return stopped<FullCounts>();
  auto detail = client.get_artist(artist.id);
  if (!detail) listing.artist_unread(artist.id);
  if (!detail || !detail->album) return std::nullopt;

  for (const auto& album : *detail->album) {
    if (!may_go_on(hooks)) return stopped<FullCounts>();
    if (!pause(hooks, kRequestPause)) return stopped<FullCounts>();
    ++counts.albums;
    listing.album(album.id);
    auto reply = client.get_album_reply(album.id);
    if (!reply) listing.album_unread(album.id);
    if (auto end = end_after<FullCounts>(writer.add({album, std::move(reply)}))) return end;
    if (counts.albums % 10 == 0 && !pause(hooks, kEveryTenthAlbumPause)) {
      return stopped<FullCounts>();
    }
  }
  return std::nullopt;
}

}  // namespace

WalkOutcome<FullCounts> full_sync(state::AppState& state, const WalkHooks& hooks) {
  auto client = state.copy_client();
  if (!client) return failed<FullCounts>(client.error());
  Listing listing(listing_marks(state));

  send(hooks, {true, 0.0f, "Fetching artists…"});
  auto artists = client->get_artists();
  if (!artists) return failed<FullCounts>(artists.error());
  if (auto end = end_after<FullCounts>(write_artists(state, hooks, *artists))) return *end;
  for (const auto& artist : *artists) listing.artist(artist.id);

  FullCounts counts{.artists = artists->size()};
  AlbumWriter writer(state, hooks, counts, listing);
  for (std::size_t i = 0; i < artists->size(); ++i) {
    const auto& artist = (*artists)[i];
    if (!may_go_on(hooks)) return stopped<FullCounts>();
    send(hooks, {true, walk_progress(i, artists->size()), fmt::format("Syncing: {}", artist.name)});
    if (auto end = walk_artist(*client, hooks, artist, writer, counts, listing)) return *end;
  }
  if (auto end = end_after<FullCounts>(writer.flush())) return *end;

  // The whole listing is seen: what the server no longer lists goes.
  listing.close();
  Removed removed;
  if (auto end = end_after<FullCounts>(remove_unlisted(state, hooks, listing, removed))) {
    return *end;
  }
  if (removed != Removed{}) {
    log::get("halvo_lib::sync")
        ->info("[sync] removed what the server no longer lists: {} artists, {} albums, {} tracks",
               removed.artists, removed.albums, removed.tracks);
  }
  return {WalkEnd::Completed, counts, {}};
}

WalkOutcome<uint64_t> incremental_sync(state::AppState& state, const WalkHooks& hooks) {
  auto client = state.copy_client();
  if (!client) return failed<uint64_t>(client.error());

  auto newest = client->get_album_list("newest", kNewestAlbumCount, 0);
  if (!newest) return failed<uint64_t>(newest.error());

  uint64_t added = 0;
  std::unordered_set<std::string> handled_artists;
  for (std::size_t i = 0; i < newest->size(); ++i) {
    const auto& album = (*newest)[i];
    if (!may_go_on(hooks)) return stopped<uint64_t>();
    send(hooks, {true, walk_progress(i, newest->size()), fmt::format("Checking: {}", album.name)});

    bool existed = false;
    auto looked = detail::cache_step(state, hooks, false, [&](cache::Cache& cache) -> Status {
      auto exists = cache.album_exists(album.id);
      if (!exists) return fail(exists.error());
      existed = *exists;
      return {};
    });
    if (!looked) return failed<uint64_t>(looked.error());
    if (!*looked) return stopped<uint64_t>();

    if (existed) {
      // Known albums are written again so that their row takes the server's current values.
      auto step = detail::cache_step(
          state, hooks, true, [&](cache::Cache& cache) { return cache.upsert_album(album); });
      if (!step) return failed<uint64_t>(step.error());
      if (!*step) return stopped<uint64_t>();
      continue;
    }

    ++added;
    // A new album's row is written with the last of its tracks: an album row without all its
    // tracks would count as known in every later incremental walk.
    if (!pause(hooks, kRequestPause)) return stopped<uint64_t>();
    uint64_t tracks = 0;
    auto step =
        write_album_in_steps(state, hooks, {album, client->get_album_reply(album.id)}, tracks);
    if (!step) return failed<uint64_t>(step.error());
    if (!*step) return stopped<uint64_t>();

    if (!album.artist_id || !handled_artists.insert(*album.artist_id).second) continue;
    if (!pause(hooks, kRequestPause)) return stopped<uint64_t>();
    // A failed artist request is ignored; the id stays handled, so it is not asked for again.
    auto artist = client->get_artist(*album.artist_id);
    if (!artist) continue;
    subsonic::Artist row{artist->id, artist->name, artist->album_count, artist->cover_art, {}};
    auto written = detail::cache_step(
        state, hooks, true, [&](cache::Cache& cache) { return cache.upsert_artist(row); });
    if (!written) return failed<uint64_t>(written.error());
    if (!*written) return stopped<uint64_t>();
  }
  return {WalkEnd::Completed, added, {}};
}

void fold_cache_log(state::AppState& state) {
  auto folded = state.with_cache([](cache::Cache& cache) { return cache.fold_log(); });
  if (!folded) log::get("halvo_lib::sync")->debug("[sync] log not folded: {}", folded.error());
}

Result<std::string> sync_library(state::AppState& state) {
  auto session = state.copy_session();
  if (!session) return fail(session.error());
  // The walk belongs to the account signed in now and ends when another signs in.
  WalkHooks hooks;
  hooks.should_continue = [&] { return state.is_current(session->epoch); };
  auto outcome = full_sync(state, hooks);
  fold_cache_log(state);
  if (outcome.end == WalkEnd::Failed) return fail(outcome.error);
  if (outcome.end == WalkEnd::Stopped) return fail(state::kAccountChanged);
  return fmt::format("Synced {} artists, {} albums, {} tracks", outcome.counts.artists,
                     outcome.counts.albums, outcome.counts.tracks);
}

}  // namespace halvo::sync
