import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { selectCanGoBack, selectCanGoForward, selectSavedScrollTop, useNavStore, type ViewId } from "./navStore";
import type { AlbumDetail } from "./types";

const nav = () => useNavStore.getState();
/** The store's state with the history flags that the frame reads. */
const shown = () => ({ ...nav(), canGoBack: selectCanGoBack(nav()), canGoForward: selectCanGoForward(nav()) });
const views = () => nav().navStack.map((e) => e.view);

const album = (id: string, songs: [string, number | null][] = []): AlbumDetail => ({
  id,
  name: `Album ${id}`,
  song: songs.map(([sid, r]) => ({ id: sid, title: sid, user_rating: r })),
});

beforeEach(() => {
  resetFrameStores();
  vi.restoreAllMocks();
});

describe("history", () => {
  it("starts on settings with one entry", () => {
    expect(shown()).toMatchObject({ view: "settings", navIndex: 0, canGoBack: false, canGoForward: false });
    expect(views()).toEqual(["settings"]);
  });

  it("goBack on the first entry and goForward on the last change nothing", () => {
    nav().goBack();
    nav().goForward();
    expect(nav()).toMatchObject({ view: "settings", navIndex: 0 });
    nav().setView("tracks");
    nav().goForward();
    expect(shown()).toMatchObject({ view: "tracks", navIndex: 1, canGoBack: true, canGoForward: false });
  });

  it("a push after going back drops the entry ahead", () => {
    nav().setView("tracks");
    nav().setView("rated");
    nav().goBack();
    expect(shown()).toMatchObject({ view: "tracks", canGoBack: true, canGoForward: true });
    nav().setView("years");
    expect(views()).toEqual(["settings", "tracks", "years"]);
    expect(shown()).toMatchObject({ view: "years", navIndex: 2, canGoForward: false });
  });

  it("setView with the current id adds an entry", () => {
    nav().setView("settings");
    expect(views()).toEqual(["settings", "settings"]);
    expect(selectCanGoBack(nav())).toBe(true);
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
    expect(selectSavedScrollTop(nav())).toBe(420);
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

describe("rating updates", () => {
  it("show on every place of the history that holds the track or album, reached by Back too", async () => {
    installBridge({
      get_album: (a) => (a.id === "al" ? album("al", [["t1", 1], ["t2", null]]) : album("al2", [["t3", 2]])),
      get_artist: () => ({ id: "ar", name: "Ann", album: [{ id: "al", name: "A" }, { id: "al2", name: "B" }] }),
    });
    await nav().loadAlbum("al");
    await nav().loadArtist("ar");
    await flush();
    const untouched = nav().artistAlbums[1];
    nav().setView("tracks");
    nav().updateTrackRating("t1", 5);
    nav().updateAlbumRating("al", 4);
    nav().goBack();
    expect(nav().artistAlbums.map((a) => [a.user_rating ?? null, a.song?.map((s) => s.user_rating)])).toEqual([
      [4, [5, null]],
      [null, [2]],
    ]);
    expect(nav().artistAlbums[1]).toBe(untouched);
    nav().goBack();
    expect(nav().selectedAlbum?.song?.map((s) => s.user_rating)).toEqual([5, null]);
    expect(nav().selectedAlbum?.user_rating).toBe(4);
  });
});
