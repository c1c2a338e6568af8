#include "sync/walks.h"

#include <fmt/format.h>

#include <span>
#include <unordered_set>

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
  Result<subsonic::AlbumDetail> detail;
};

Status write_album(cache::Cache& cache, const FetchedAlbum& album, uint64_t& tracks) {
  if (auto done = cache.upsert_album(album.entry); !done) return done;
  if (album.detail && album.detail->song) {
    for (const auto& song : *album.detail->song) {
      if (auto done = cache.upsert_track(song); !done) return done;
      ++tracks;
    }
  }
  return {};
}

}  // namespace

WalkOutcome<FullCounts> full_sync(state::AppState& state, const WalkHooks& hooks) {
  auto client = state.copy_client();
  if (!client) return failed<FullCounts>(client.error());

  send(hooks, {true, 0.0f, "Fetching artists…"});
  auto artists = client->get_artists();
  if (!artists) return failed<FullCounts>(artists.error());

  auto written = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
    for (const auto& artist : *artists) {
      if (auto done = cache.upsert_artist(artist); !done) return done;
    }
    return {};
  });
  if (!written) return failed<FullCounts>(written.error());
  if (!*written) return stopped<FullCounts>();

  FullCounts counts;
  // Albums fetched and not yet written: one at a time, or up to kAlbumsPerBatch when nothing
  // waits or stops between albums. A batch that fails is rolled back as a whole and its albums
  // are written again one batch each, so that those before the failing one stay written.
  const bool grouped = !hooks.pause && !hooks.should_continue;
  std::vector<FetchedAlbum> pending;
  const auto write = [&](std::span<const FetchedAlbum> albums) -> Result<bool> {
    uint64_t tracks = 0;
    auto step = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
      tracks = 0;
      for (const auto& album : albums) {
        if (auto done = write_album(cache, album, tracks); !done) return done;
      }
      return {};
    });
    if (step && *step) counts.tracks += tracks;
    return step;
  };
  const auto write_pending = [&]() -> Result<bool> {
    auto step = write(pending);
    if (!step && pending.size() > 1) {
      for (size_t i = 0; i < pending.size(); ++i) {
        step = write(std::span(pending).subspan(i, 1));
        if (!step || !*step) break;
      }
    }
    pending.clear();
    return step;
  };

  counts.artists = artists->size();
  for (std::size_t i = 0; i < artists->size(); ++i) {
    const auto& artist = (*artists)[i];
    if (!may_go_on(hooks)) return stopped<FullCounts>();
    send(hooks, {true, walk_progress(i, artists->size()), fmt::format("Syncing: {}", artist.name)});
    if (!pause(hooks, kRequestPause)) return stopped<FullCounts>();

    auto detail = client->get_artist(artist.id);
    if (!detail || !detail->album) continue;  // skipped without a word

    for (const auto& album : *detail->album) {
      if (!may_go_on(hooks)) return stopped<FullCounts>();
      if (!pause(hooks, kRequestPause)) return stopped<FullCounts>();
      ++counts.albums;
      // A failed album request still writes the album from the artist's list, without tracks.
      pending.push_back({album, client->get_album(album.id)});
      if (!grouped || pending.size() == kAlbumsPerBatch) {
        auto step = write_pending();
        if (!step) return failed<FullCounts>(step.error());
        if (!*step) return stopped<FullCounts>();
      }

      if (counts.albums % 10 == 0 && !pause(hooks, kEveryTenthAlbumPause)) {
        return stopped<FullCounts>();
      }
    }
  }
  if (!pending.empty()) {
    auto step = write_pending();
    if (!step) return failed<FullCounts>(step.error());
    if (!*step) return stopped<FullCounts>();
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
      auto step = detail::cache_step(state, hooks, true,
                                     [&](cache::Cache& cache) { return cache.upsert_album(album); });
      if (!step) return failed<uint64_t>(step.error());
      if (!*step) return stopped<uint64_t>();
      continue;
    }

    ++added;
    // A new album is written together with its tracks, in one transaction: an album row without
    // tracks would count as known in every later incremental walk.
    if (!pause(hooks, kRequestPause)) return stopped<uint64_t>();
    auto detail = client->get_album(album.id);
    auto step = detail::cache_step(state, hooks, true, [&](cache::Cache& cache) -> Status {
      if (auto done = cache.upsert_album(album); !done) return done;
      if (detail && detail->song) {
        for (const auto& song : *detail->song) {
          if (auto done = cache.upsert_track(song); !done) return done;
        }
      }
      return {};
    });
    if (!step) return failed<uint64_t>(step.error());
    if (!*step) return stopped<uint64_t>();

    if (!album.artist_id || !handled_artists.insert(*album.artist_id).second) continue;
    if (!pause(hooks, kRequestPause)) return stopped<uint64_t>();
    // A failed artist request is ignored; the id stays handled, so it is not asked for again.
    auto artist = client->get_artist(*album.artist_id);
    if (!artist) continue;
    subsonic::Artist row{artist->id, artist->name, artist->album_count, artist->cover_art, {}};
    auto written = detail::cache_step(state, hooks, true,
                                      [&](cache::Cache& cache) { return cache.upsert_artist(row); });
    if (!written) return failed<uint64_t>(written.error());
    if (!*written) return stopped<uint64_t>();
  }
  return {WalkEnd::Completed, added, {}};
}

Result<std::string> sync_library(state::AppState& state) {
  auto outcome = full_sync(state, WalkHooks{});
  if (outcome.end == WalkEnd::Failed) return fail(outcome.error);
  return fmt::format("Synced {} artists, {} albums, {} tracks", outcome.counts.artists,
                     outcome.counts.albums, outcome.counts.tracks);
}

}  // namespace halvo::sync
