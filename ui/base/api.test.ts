import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../testing/bridge";
import { api } from "./api";

// Every function with its command and argument keys, in parameter order.
const TABLE: [keyof typeof api, string, string[]][] = [
  ["connect", "connect", ["url", "username", "password"]],
  ["getArtists", "get_artists", []],
  ["getArtist", "get_artist", ["id"]],
  ["getAlbum", "get_album", ["id"]],
  ["getAlbumList", "get_album_list", ["listType", "size", "offset"]],
  ["getAllAlbums", "get_all_albums", []],
  ["search", "search", ["query"]],
  ["getGenres", "get_genres", []],
  ["getSongsByGenre", "get_songs_by_genre", ["genre", "size", "offset"]],
  ["streamTrack", "stream_track", ["id"]],
  ["getCoverArtUrl", "get_cover_art_url", ["id", "size"]],
  ["fetchCoverArt", "fetch_cover_art", ["id", "size"]],
  ["fetchExternalCoverArt", "fetch_external_cover_art", ["artist", "album", "size"]],
  ["getCoverArtCached", "get_cover_art_cached", ["id", "size"]],
  ["setRating", "set_rating", ["id", "rating"]],
  ["scrobble", "scrobble", ["id"]],
  ["playTrack", "play_track", ["track"]],
  ["playTrackInContext", "play_track_in_context", ["tracks", "index"]],
  ["pause", "pause", []],
  ["resume", "resume", []],
  ["stop", "stop", []],
  ["seek", "seek", ["positionSecs"]],
  ["setVolume", "set_volume", ["volume"]],
  ["getPlaybackState", "get_playback_state", []],
  ["playNext", "play_next", []],
  ["playPrevious", "play_previous", []],
  ["toggleShuffle", "toggle_shuffle", []],
  ["toggleRepeat", "toggle_repeat", []],
  ["addToQueue", "add_to_queue", ["track"]],
  ["clearQueue", "clear_queue", []],
  ["getQueue", "get_queue", []],
  ["insertNextInQueue", "insert_next_in_queue", ["track"]],
  ["moveInQueue", "move_in_queue", ["from", "to"]],
  ["removeFromQueue", "remove_from_queue", ["index"]],
  ["jumpToInQueue", "jump_to_in_queue", ["index"]],
  ["syncLibrary", "sync_library", []],
  ["searchLocal", "search_local", ["query"]],
  ["searchAll", "search_all", ["query"]],
  ["getAllTracks", "get_all_tracks", ["offset", "limit", "sortField", "sortDir"]],
  ["getCachedTracksByRating", "get_cached_tracks_by_rating", ["offset", "limit"]],
  ["recordPlay", "record_play", ["trackId", "playedAt"]],
  ["getStats", "get_stats", ["period"]],
  ["syncPlaylistsToCache", "sync_playlists_to_cache", []],
  ["listCachedPlaylists", "list_cached_playlists", []],
  ["getCachedPlaylistTracks", "get_cached_playlist_tracks", ["playlistId", "offset", "limit"]],
  ["getCachedTrackTags", "get_cached_track_tags", ["trackId"]],
  ["getCachedTagsForTracks", "get_cached_tags_for_tracks", ["trackIds"]],
  ["applyPlaylistTag", "apply_playlist_tag", ["song", "tagName"]],
  ["removePlaylistTag", "remove_playlist_tag", ["trackId", "tagName"]],
  ["renamePlaylist", "rename_playlist", ["playlistId", "name"]],
  ["deletePlaylist", "delete_playlist", ["playlistId"]],
  ["setPlaylistColor", "set_playlist_color", ["playlistId", "color"]],
  ["getCachedTrack", "get_cached_track", ["id"]],
  ["proxyAnthropic", "proxy_anthropic", ["apiKey", "body"]],
];

type AnyFn = (...a: unknown[]) => Promise<unknown>;

describe("api", () => {
  afterEach(() => {
    delete window.__HALVO__;
  });

  it("offers exactly one function per command", () => {
    expect(Object.keys(api).sort()).toEqual(TABLE.map(([fn]) => fn).sort());
    expect(TABLE).toHaveLength(54);
  });

  it.each(TABLE)("%s sends %s with its keys in parameter order", async (fn, cmd, keys) => {
    const bridge = installBridge({ [cmd]: () => null });
    const values = keys.map((_, i) => `v${i}`);
    await (api[fn] as AnyFn)(...values);
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0].cmd).toBe(cmd);
    expect(Object.keys(bridge.calls[0].args)).toEqual(keys);
    expect(Object.values(bridge.calls[0].args)).toEqual(values);
  });

  it.each([
    ["getAllTracks with every parameter", () => api.getAllTracks(0, 50, "title", "asc"), { offset: 0, limit: 50, sortField: "title", sortDir: "asc" }],
    ["getCoverArtUrl without a size", () => api.getCoverArtUrl("al-1"), { id: "al-1" }],
    ["getAlbumList with only the type", () => api.getAlbumList("recent"), { listType: "recent" }],
    ["getAllTracks with a gap", () => api.getAllTracks(undefined, 20), { limit: 20 }],
    ["pause", () => api.pause(), {}],
    ["getCachedTracksByRating keeps zero and null", () => api.getCachedTracksByRating(0, null as unknown as number), { offset: 0, limit: null }],
  ])("%s", async (_name, callIt, expected) => {
    const bridge = installBridge(new Proxy({}, { get: () => () => null }));
    await callIt();
    expect(bridge.calls[0].args).toStrictEqual(expected);
    expect(JSON.stringify(bridge.calls[0].args)).toBe(JSON.stringify(expected));
  });

  it("hands back the bridge's promise itself", () => {
    const promise = Promise.resolve("x");
    window.__HALVO__ = { invoke: () => promise, listen: () => Promise.resolve(async () => {}) };
    expect(api.getCachedTrack("t1")).toBe(promise);
  });

  it("rejects with the core's text unchanged", async () => {
    installBridge({
      connect: () => {
        throw "HTTP error: error sending request for url (http://nowhere.invalid/rest/ping)";
      },
    });
    await expect(api.connect("http://nowhere.invalid", "u", "p")).rejects.toBe(
      "HTTP error: error sending request for url (http://nowhere.invalid/rest/ping)",
    );
  });
});
