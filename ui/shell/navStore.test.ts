import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge } from "../testing/bridge";
import { resetNavStoreForTests, useNavStore, type ViewId } from "./navStore";
import { PASSWORD_SECRET } from "./secrets";
import type { AlbumDetail } from "./types";

const nav = () => useNavStore.getState();
const views = () => nav().navStack.map((e) => e.view);

const album = (id: string, songs: [string, number | null][] = []): AlbumDetail => ({
  id,
  name: `Album ${id}`,
  song: songs.map(([sid, r]) => ({ id: sid, title: sid, user_rating: r })),
});

beforeEach(() => {
  localStorage.clear();
  resetNavStoreForTests();
  vi.restoreAllMocks();
});

describe("history", () => {
  it("starts signed out on settings with one entry", () => {
    expect(nav()).toMatchObject({ connected: false, view: "settings", navIndex: 0, canGoBack: false, canGoForward: false });
    expect(views()).toEqual(["settings"]);
  });

  it("goBack on the first entry and goForward on the last change nothing", () => {
    nav().goBack();
    nav().goForward();
    expect(nav()).toMatchObject({ view: "settings", navIndex: 0 });
    nav().setView("tracks");
    nav().goForward();
    expect(nav()).toMatchObject({ view: "tracks", navIndex: 1, canGoBack: true, canGoForward: false });
  });

  it("a push after going back drops the entry ahead", () => {
    nav().setView("tracks");
    nav().setView("rated");
    nav().goBack();
    expect(nav()).toMatchObject({ view: "tracks", canGoBack: true, canGoForward: true });
    nav().setView("years");
    expect(views()).toEqual(["settings", "tracks", "years"]);
    expect(nav()).toMatchObject({ view: "years", navIndex: 2, canGoForward: false });
  });

  it("setView with the current id adds an entry", () => {
    nav().setView("settings");
    expect(views()).toEqual(["settings", "settings"]);
    expect(nav().canGoBack).toBe(true);
  });

  it.each<[string, () => void, ViewId, Record<string, unknown>]>([
    ["navigateToPlaylist", () => nav().navigateToPlaylist("Chill"), "playlists", { selectedPlaylistName: "Chill" }],
    ["loadGenre", () => nav().loadGenre("Jazz"), "genre-detail", { selectedGenre: "Jazz" }],
  ])("%s pushes its place with the other selections empty", (_name, act, view, sel) => {
    act();
    expect(nav()).toMatchObject({
      view,
      selectedAlbum: null,
      selectedArtist: null,
      artistAlbums: [],
      selectedGenre: null,
      selectedPlaylistName: null,
      ...sel,
    });
    expect(nav().navStack[1]).toMatchObject({ view, scrollTop: 0, ...sel });
  });

  it("keeps a saved scroll offset with its entry across back and forward", () => {
    nav().setView("tracks");
    nav().saveScrollTop(420);
    nav().setView("rated");
    nav().goBack();
    expect(nav().navStack[nav().navIndex].scrollTop).toBe(420);
    expect(nav().navStack[2].scrollTop).toBe(0);
  });
});

describe("loaders", () => {
  it("a failed loadAlbum changes nothing and logs", async () => {
    installBridge({ get_album: () => { throw "Album not found"; } });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await nav().loadAlbum("x");
    expect(views()).toEqual(["settings"]);
    expect(err).toHaveBeenCalledWith("Load album error:", "Album not found");
  });

  it("loadAlbum pushes the album", async () => {
    installBridge({ get_album: (a) => album(a.id as string) });
    await nav().loadAlbum("al-1");
    expect(nav()).toMatchObject({ view: "album-detail", selectedAlbum: { id: "al-1" } });
  });

  it.each([
    ["newest by default", undefined, "newest"],
    ["the given type", "recent", "recent"],
  ])("loadAlbums asks for %s", async (_n, type, sent) => {
    const bridge = installBridge({ get_album_list: () => [{ id: "a", name: "A" }] });
    await nav().loadAlbums(type);
    expect(bridge.callsOf("get_album_list")).toEqual([{ listType: sent, size: 100, offset: 0 }]);
    expect(nav().albums).toEqual([{ id: "a", name: "A" }]);
  });

  it("a failed loadArtists keeps the list and logs", async () => {
    useNavStore.setState({ artists: [{ id: "ar", name: "Old" }] });
    installBridge({ get_artists: () => { throw "Not connected"; } });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await nav().loadArtists();
    expect(nav().artists).toEqual([{ id: "ar", name: "Old" }]);
    expect(err).toHaveBeenCalledWith("Load artists error:", "Not connected");
  });

  it("loadArtist fills the albums in the artist's order", async () => {
    installBridge({
      get_artist: () => ({ id: "ar", name: "Ann", album: [{ id: "b", name: "B" }, { id: "a", name: "A" }] }),
      get_album: (a) => album(a.id as string),
    });
    await nav().loadArtist("ar");
    expect(nav().view).toBe("artist-detail");
    expect(nav().artistAlbums.map((a) => a.id)).toEqual(["b", "a"]);
    expect(nav().navStack[1].artistAlbums.map((a) => a.id)).toEqual(["b", "a"]);
  });

  it("loadArtist of an artist without albums shows an empty list", async () => {
    installBridge({ get_artist: () => ({ id: "ar", name: "Ann" }) });
    await nav().loadArtist("ar");
    expect(nav()).toMatchObject({ view: "artist-detail", artistAlbums: [] });
  });

  it("one failed album keeps the artist shown with no albums", async () => {
    installBridge({
      get_artist: () => ({ id: "ar", name: "Ann", album: [{ id: "a", name: "A" }, { id: "bad", name: "B" }] }),
      get_album: (a) => {
        if (a.id === "bad") throw "Album not found";
        return album(a.id as string);
      },
    });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await nav().loadArtist("ar");
    expect(nav()).toMatchObject({ view: "artist-detail", selectedArtist: { id: "ar" }, artistAlbums: [] });
    expect(err).toHaveBeenCalledWith("Load artist error:", "Album not found");
  });

  it("albums arriving after the user moved on go to the artist's entry only", async () => {
    let answer!: (v: AlbumDetail) => void;
    installBridge({
      get_artist: () => ({ id: "ar", name: "Ann", album: [{ id: "a", name: "A" }] }),
      get_album: () => new Promise<AlbumDetail>((r) => (answer = r)),
    });
    const loading = nav().loadArtist("ar");
    await flush();
    nav().saveScrollTop(50); // the entry is copied; the albums must still find it
    nav().setView("tracks");
    answer(album("a"));
    await loading;
    expect(nav()).toMatchObject({ view: "tracks", artistAlbums: [] });
    nav().goBack();
    expect(nav().artistAlbums.map((a) => a.id)).toEqual(["a"]);
    expect(nav().navStack[1].scrollTop).toBe(50);
  });
});

describe("connect", () => {
  it("saves the sign-in and starts afresh on the albums view", async () => {
    const bridge = installBridge({ connect: () => null });
    nav().setView("tracks");
    useNavStore.setState({ error: "old" });
    await nav().connect("http://music.local/", "ann", "");
    await flush();
    expect(bridge.callsOf("connect")).toEqual([{ url: "http://music.local/", username: "ann", password: "" }]);
    expect(localStorage.getItem("hv_server_url")).toBe("http://music.local/");
    expect(localStorage.getItem("hv_username")).toBe("ann");
    expect(bridge.secrets.get(PASSWORD_SECRET)).toBe("");
    expect(localStorage.getItem("hv_password")).toBeNull();
    expect(nav()).toMatchObject({ connected: true, view: "albums", navIndex: 0, canGoBack: false, canGoForward: false, error: null });
    expect(views()).toEqual(["albums"]);
  });

  it("a refusal sets the core's text and saves nothing", async () => {
    const bridge = installBridge({ connect: () => { throw "Subsonic error 40: Wrong username or password"; } });
    await nav().connect("http://music.local", "ann", "nope");
    await flush();
    expect(nav()).toMatchObject({ connected: false, view: "settings", error: "Subsonic error 40: Wrong username or password" });
    expect(localStorage.length).toBe(0);
    expect(bridge.secrets.size).toBe(0);
  });

  it("a refusal after an earlier sign-in keeps the store signed in", async () => {
    let ok = true;
    installBridge({ connect: () => { if (!ok) throw "HTTP 500 Internal Server Error"; return null; } });
    await nav().connect("http://a", "ann", "pw");
    nav().setView("settings");
    ok = false;
    await nav().connect("http://b", "ann", "pw");
    expect(nav()).toMatchObject({ connected: true, view: "settings", error: "HTTP 500 Internal Server Error" });
    expect(localStorage.getItem("hv_server_url")).toBe("http://a");
  });
});

describe("manual sync", () => {
  it.each<[string, () => unknown, () => unknown, string]>([
    ["several playlists", () => "Synced 12 artists, 40 albums, 512 tracks", () => 3, "Synced 12 artists, 40 albums, 512 tracks. 3 playlists synced."],
    ["one playlist", () => "Synced 1 artists, 1 albums, 1 tracks", () => 1, "Synced 1 artists, 1 albums, 1 tracks. 1 playlist synced."],
    ["no playlists", () => "Synced 0 artists, 0 albums, 0 tracks", () => 0, "Synced 0 artists, 0 albums, 0 tracks. 0 playlists synced."],
    ["a failed playlist step", () => "Synced 2 artists, 3 albums, 4 tracks", () => { throw "Not connected"; }, "Synced 2 artists, 3 albums, 4 tracks."],
    ["a failed library sync", () => { throw "Not connected"; }, () => 5, "Sync failed: Not connected"],
  ])("with %s", async (_name, lib, pls, message) => {
    const bridge = installBridge({ sync_library: lib, sync_playlists_to_cache: pls });
    const running = nav().syncLibrary();
    expect(nav()).toMatchObject({ syncing: true, syncMessage: "Syncing library..." });
    await running;
    expect(nav()).toMatchObject({ syncing: false, syncMessage: message });
    if (message.startsWith("Sync failed")) expect(bridge.callsOf("sync_playlists_to_cache")).toEqual([]);
  });
});

describe("rating updates", () => {
  it("change the shown album and artist albums, not the history", () => {
    const shown = album("al", [["t1", 1], ["t2", null]]);
    const other = album("al2", [["t3", 2]]);
    useNavStore.setState({ selectedAlbum: shown, artistAlbums: [shown, other], navStack: [{ ...nav().navStack[0], selectedAlbum: shown }] });
    nav().updateTrackRating("t1", 5);
    nav().updateAlbumRating("al", 4);
    expect(nav().selectedAlbum?.song?.map((s) => s.user_rating)).toEqual([5, null]);
    expect(nav().selectedAlbum?.user_rating).toBe(4);
    expect(nav().artistAlbums[0].song?.[0].user_rating).toBe(5);
    expect(nav().artistAlbums[1]).toBe(other);
    expect(nav().navStack[0].selectedAlbum?.song?.[0].user_rating).toBe(1);
  });
});
