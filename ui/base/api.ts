// The command client: one function per command of the core, parameters in the order of the
// command's argument keys. Nothing is cached, retried or converted; each function hands back the
// bridge's promise as it is, which rejects with the core's error text.
import { invoke } from "./halvo";
import type {
  Album,
  AlbumDetail,
  Artist,
  ArtistDetail,
  CachedTrack,
  Genre,
  LibraryStats,
  PlaybackState,
  PlaylistSummary,
  QueueState,
  RepeatMode,
  SearchAllResult,
  SearchResult,
  Song,
  TrackTags,
} from "./types";

/**
 * Builds the argument object from keys and positional values; a value left undefined is left
 * out so the core applies its default.
 */
function args(keys: readonly string[], values: readonly unknown[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    if (values[i] !== undefined) out[key] = values[i];
  });
  return out;
}

function call<T>(cmd: string, keys: readonly string[] = [], values: readonly unknown[] = []): Promise<T> {
  return invoke<T>(cmd, args(keys, values));
}

export const api = {
  /** Null, or a text the user must read: the library file was found damaged and is being rebuilt. */
  connect: (url: string, username: string, password: string) =>
    call<string | null>("connect", ["url", "username", "password"], [url, username, password]),
  getArtists: () => call<Artist[]>("get_artists"),
  getArtist: (id: string) => call<ArtistDetail>("get_artist", ["id"], [id]),
  getAlbum: (id: string) => call<AlbumDetail>("get_album", ["id"], [id]),
  getAlbumList: (listType: string, size?: number, offset?: number) =>
    call<Album[]>("get_album_list", ["listType", "size", "offset"], [listType, size, offset]),
  getAllAlbums: () => call<Album[]>("get_all_albums"),
  search: (query: string) => call<SearchResult>("search", ["query"], [query]),
  getGenres: () => call<Genre[]>("get_genres"),
  getSongsByGenre: (genre: string, size?: number, offset?: number) =>
    call<CachedTrack[]>("get_songs_by_genre", ["genre", "size", "offset"], [genre, size, offset]),
  streamTrack: (id: string) => call<string>("stream_track", ["id"], [id]),
  getCoverArtUrl: (id: string, size?: number) =>
    call<string>("get_cover_art_url", ["id", "size"], [id, size]),
  fetchCoverArt: (id: string, size?: number) =>
    call<string>("fetch_cover_art", ["id", "size"], [id, size]),
  fetchExternalCoverArt: (artist: string, album: string, size?: number) =>
    call<string>("fetch_external_cover_art", ["artist", "album", "size"], [artist, album, size]),
  getCoverArtCached: (id: string, size?: number) =>
    call<string>("get_cover_art_cached", ["id", "size"], [id, size]),
  setRating: (id: string, rating: number) => call<null>("set_rating", ["id", "rating"], [id, rating]),
  scrobble: (id: string) => call<null>("scrobble", ["id"], [id]),
  playTrack: (track: Song) => call<null>("play_track", ["track"], [track]),
  playTrackInContext: (tracks: Song[], index: number) =>
    call<null>("play_track_in_context", ["tracks", "index"], [tracks, index]),
  pause: () => call<null>("pause"),
  resume: () => call<null>("resume"),
  stop: () => call<null>("stop"),
  seek: (positionSecs: number) => call<null>("seek", ["positionSecs"], [positionSecs]),
  setVolume: (volume: number) => call<null>("set_volume", ["volume"], [volume]),
  getPlaybackState: () => call<PlaybackState>("get_playback_state"),
  playNext: () => call<Song | null>("play_next"),
  playPrevious: () => call<Song | null>("play_previous"),
  toggleShuffle: () => call<boolean>("toggle_shuffle"),
  toggleRepeat: () => call<RepeatMode>("toggle_repeat"),
  addToQueue: (track: Song) => call<null>("add_to_queue", ["track"], [track]),
  clearQueue: () => call<null>("clear_queue"),
  getQueue: () => call<QueueState>("get_queue"),
  insertNextInQueue: (track: Song) => call<null>("insert_next_in_queue", ["track"], [track]),
  moveInQueue: (from: number, to: number) => call<null>("move_in_queue", ["from", "to"], [from, to]),
  removeFromQueue: (index: number) => call<null>("remove_from_queue", ["index"], [index]),
  jumpToInQueue: (index: number) => call<Song | null>("jump_to_in_queue", ["index"], [index]),
  syncLibrary: () => call<string>("sync_library"),
  searchLocal: (query: string) => call<CachedTrack[]>("search_local", ["query"], [query]),
  searchAll: (query: string) => call<SearchAllResult>("search_all", ["query"], [query]),
  getAllTracks: (offset?: number, limit?: number, sortField?: string, sortDir?: string) =>
    call<CachedTrack[]>(
      "get_all_tracks",
      ["offset", "limit", "sortField", "sortDir"],
      [offset, limit, sortField, sortDir],
    ),
  getCachedTracksByRating: (offset?: number, limit?: number) =>
    call<CachedTrack[]>("get_cached_tracks_by_rating", ["offset", "limit"], [offset, limit]),
  /** `playedAt`: when the play started, UTC "YYYY-MM-DD HH:MM:SS"; now when left out. */
  recordPlay: (trackId: string, playedAt?: string) =>
    call<null>("record_play", ["trackId", "playedAt"], [trackId, playedAt]),
  getStats: (period: string) => call<LibraryStats>("get_stats", ["period"], [period]),
  syncPlaylistsToCache: () => call<number>("sync_playlists_to_cache"),
  listCachedPlaylists: () => call<PlaylistSummary[]>("list_cached_playlists"),
  getCachedPlaylistTracks: (playlistId: string, offset?: number, limit?: number) =>
    call<CachedTrack[]>(
      "get_cached_playlist_tracks",
      ["playlistId", "offset", "limit"],
      [playlistId, offset, limit],
    ),
  getCachedTrackTags: (trackId: string) =>
    call<string[]>("get_cached_track_tags", ["trackId"], [trackId]),
  getCachedTagsForTracks: (trackIds: string[]) =>
    call<TrackTags[]>("get_cached_tags_for_tracks", ["trackIds"], [trackIds]),
  applyPlaylistTag: (song: Song, tagName: string) =>
    call<string>("apply_playlist_tag", ["song", "tagName"], [song, tagName]),
  removePlaylistTag: (trackId: string, tagName: string) =>
    call<null>("remove_playlist_tag", ["trackId", "tagName"], [trackId, tagName]),
  renamePlaylist: (playlistId: string, name: string) =>
    call<null>("rename_playlist", ["playlistId", "name"], [playlistId, name]),
  deletePlaylist: (playlistId: string) => call<null>("delete_playlist", ["playlistId"], [playlistId]),
  setPlaylistColor: (playlistId: string, color: string) =>
    call<null>("set_playlist_color", ["playlistId", "color"], [playlistId, color]),
  getCachedTrack: (id: string) => call<Song | null>("get_cached_track", ["id"], [id]),
  proxyAnthropic: (apiKey: string, body: string) =>
    call<string>("proxy_anthropic", ["apiKey", "body"], [apiKey, body]),
};
