import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../base/navStore";
import type { AlbumDetail, TagInfo } from "../base/types";
import { useContextMenuStore } from "../base/widgets/ContextMenu";
import { resetCoverMemoForTests } from "../base/widgets/CoverImage";
import { useSelectionStore } from "../palette/selectionStore";
import { reportTagsChanged, useTagsStore } from "../tags/tagsStore";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { discography, fakePlayer, song, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { AlbumDetailView, TAG_LOAD_DELAY_MS } from "./AlbumDetailView";
import { ArtistDetailView } from "./ArtistDetailView";

let bridge: FakeBridge;
let player: FakePlayer;
/** The cache's tags by track id. */
let tags: Record<string, TagInfo[]>;

function install(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  bridge = installBridge({
    ...player.handlers,
    get_cover_art_cached: () => "data:,",
    get_cached_tags_for_tracks: (a) => (a.trackIds as string[]).map((trackId) => ({ trackId, tags: tags[trackId] ?? [] })),
    remove_playlist_tag: (a) => {
      tags[a.trackId as string] = (tags[a.trackId as string] ?? []).filter((t) => t.name !== a.tagName);
      return null;
    },
    ...extra,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  resetFrameStores();
  resetCoverMemoForTests();
  player = fakePlayer();
  tags = {};
  install();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle(ms = 0) {
  await act(async () => {
    await flush();
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-track-row]")];
const cell = (row: HTMLElement, col: string) => row.querySelector(`[data-col="${col}"]`)!.textContent;
const queued = () => player.tracks.map((t) => t.id);
const played = () => player.current?.id ?? null;

async function openAlbum(album: AlbumDetail) {
  player.albums[album.id] = album;
  await useNavStore.getState().loadAlbum(album.id);
  render(<AlbumDetailView />);
  await settle(TAG_LOAD_DELAY_MS);
}

const various: AlbumDetail = {
  id: "v",
  name: "Various",
  artist: "Main",
  artist_id: "m",
  year: 2019,
  genre: "Jazz",
  user_rating: 2,
  song: [
    song("v1", { artist: "Main", artist_id: "m", track: 7, bit_rate: 320 }),
    song("v2", { artist: "Guest", artist_id: "g", duration: 61 }),
    song("v3", { artist: "Loose", duration: 0 }),
  ],
};

describe("album page", () => {
  it("shows the header and one row per track with number, second artist only when it differs, bit rate and length", async () => {
    await openAlbum(various);
    expect(screen.getByText("Various")).toBeTruthy();
    expect(screen.getByTestId("album-facts").textContent).toBe("2019 · 3 tracks · Jazz");
    expect(rows().map((r) => [cell(r, "number"), cell(r, "title"), cell(r, "bitRate"), cell(r, "time")])).toEqual([
      ["7", "Title v1", "320k", "3:20"],
      ["2", "Title v2Guest", "", "1:01"],
      ["3", "Title v3Loose", "", "--:--"],
    ]);
    // Only an artist with an id is a link.
    expect(rows()[1].querySelector("[data-col=title] button")?.textContent).toBe("Guest");
    expect(rows()[2].querySelector("[data-col=title] button")).toBeNull();
  });

  it.each([
    ["no artist, year or genre", { artist: undefined, artist_id: undefined, year: undefined, genre: undefined, song: [song("x")] }, "Unknown Artist", "1 track"],
    ["no tracks", { song: undefined }, "Main", "2019 · 0 tracks · Jazz"],
  ])("with %s", async (_name, fields, artist, facts) => {
    await openAlbum({ ...various, ...fields });
    expect(screen.getByText(artist)).toBeTruthy();
    expect(screen.getByTestId("album-facts").textContent).toBe(facts);
    fireEvent.click(screen.getByText("Play All"));
    await settle();
    expect(played()).toBe(fields.song ? "x" : null);
  });

  it("plays the album from a double-clicked row, from the keyboard's row with Enter, and from the first with Play All", async () => {
    await openAlbum(various);
    fireEvent.doubleClick(rows()[1]);
    await settle();
    expect([queued(), played()]).toEqual([["v1", "v2", "v3"], "v2"]);
    expect(rows()[1].querySelector(".eq-bars")).toBeTruthy();
    expect(rows()[1].querySelector("[data-col=title] span")!.className).toContain("text-themed-accent");

    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "j" });
    expect(useSelectionStore.getState().hoverTarget?.id).toBe("v3");
    fireEvent.keyDown(window, { key: "Enter" });
    await settle();
    expect(played()).toBe("v3");

    fireEvent.click(screen.getByText("Play All"));
    await settle();
    expect(played()).toBe("v1");
  });

  it("makes the entered row the hover target and clears it off the rows and on leaving", async () => {
    const view = await openAlbum(various).then(() => document.querySelector('[data-view="album-detail"]')!);
    fireEvent.mouseEnter(rows()[2]);
    expect(useSelectionStore.getState().hoverTarget?.id).toBe("v3");
    fireEvent.mouseMove(rows()[2].querySelector("[data-col=time]")!);
    expect(useSelectionStore.getState().hoverTarget?.id).toBe("v3");
    fireEvent.mouseMove(view.querySelector("header")!);
    expect(useSelectionStore.getState().hoverTarget).toBeNull();
    fireEvent.mouseEnter(rows()[0]);
    cleanup();
    expect(useSelectionStore.getState().hoverTarget).toBeNull();
  });

  it("offers Play Next, Add to Queue and Tag… on a row, by a right-click or Shift+F10 on the keyboard's row", async () => {
    await openAlbum(various);
    fireEvent.contextMenu(rows()[0]);
    expect(useContextMenuStore.getState().items.map((i) => i.label)).toEqual(["Play Next", "Add to Queue", "Tag…"]);
    act(() => useContextMenuStore.getState().hide());
    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "F10", shiftKey: true });
    expect(useContextMenuStore.getState()).toMatchObject({ visible: true, byKeyboard: true });
    act(() => useContextMenuStore.getState().items[1].onClick());
    await settle();
    expect(bridge.callsOf("add_to_queue")[0].track).toMatchObject({ id: "v2" });
  });

  it("saves the album's stars, and on failure logs and keeps them", async () => {
    await openAlbum(various);
    const stars = () => document.querySelector("header")!.querySelectorAll("[data-filled=true]").length;
    fireEvent.click(document.querySelector("header")!.querySelector("[data-star='4']")!);
    await settle();
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "v", rating: 4 }]);
    expect(stars()).toBe(4);

    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    install({ set_rating: () => { throw "Not connected"; } });
    fireEvent.click(document.querySelector("header")!.querySelector("[data-star='1']")!);
    await settle();
    expect(err).toHaveBeenCalledWith("Failed to save album rating:", "Not connected");
    expect(stars()).toBe(4);
  });

  it("rates a track through the player", async () => {
    await openAlbum(various);
    fireEvent.click(rows()[1].querySelector("[data-star='5']")!);
    await settle();
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "v2", rating: 5 }]);
    expect(rows()[1].querySelectorAll("[data-filled=true]")).toHaveLength(5);
  });
});

describe("album page tags", () => {
  const pills = () => rows().map((r) => [...r.querySelectorAll("[data-tag-pill]")].map((p) => p.getAttribute("data-tag-pill")).join(","));

  it("asks once for every track's tags after the list stood for 150 ms, and shows six pills and a count", async () => {
    tags = { v1: "abcdefgh".split("").map((name) => ({ name, color: "red" })), v3: [{ name: "night", color: "blue" }] };
    player.albums.v = various;
    await useNavStore.getState().loadAlbum("v");
    render(<AlbumDetailView />);
    await settle(TAG_LOAD_DELAY_MS - 1);
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toEqual([]);
    await settle(1);
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toEqual([{ trackIds: ["v1", "v2", "v3"] }]);
    expect(pills()).toEqual(["a,b,c,d,e,f", "", "night"]);
    expect(rows()[0].textContent).toContain("+2");
  });

  it("reads entries keyed track_id too, and ignores a failed load", async () => {
    install({ get_cached_tags_for_tracks: () => [{ track_id: "v2", tags: [{ name: "old", color: "default" }] }] });
    await openAlbum(various);
    expect(pills()).toEqual(["", "old", ""]);
    install({ get_cached_tags_for_tracks: () => { throw "Cache not initialized"; } });
    await act(async () => reportTagsChanged());
    await settle();
    expect(pills()).toEqual(["", "old", ""]);
  });

  it("refetches at once when tags change, opens a pill's playlist and removes a tag from its pill", async () => {
    tags = { v2: [{ name: "calm", color: "green" }, { name: "road", color: "teal" }] };
    await openAlbum(various);
    tags.v1 = [{ name: "new", color: "default" }];
    await act(async () => reportTagsChanged());
    await settle();
    expect(pills()).toEqual(["new", "calm,road", ""]);

    const changed = vi.fn();
    const unsubscribe = useTagsStore.subscribe(changed);
    fireEvent.click(screen.getByLabelText("Remove tag calm"));
    await settle();
    unsubscribe();
    expect(bridge.callsOf("remove_playlist_tag")).toEqual([{ trackId: "v2", tagName: "calm" }]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(pills()).toEqual(["new", "road", ""]);
    expect(played()).toBeNull();

    fireEvent.click(rows()[1].querySelector('[data-tag-pill="road"]')!);
    expect(useNavStore.getState().view).toBe("playlists");
    expect(useNavStore.getState().selectedPlaylistName).toBe("road");
  });

  it("logs a failed removal and keeps the pill", async () => {
    tags = { v1: [{ name: "keep", color: "red" }] };
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    install({ remove_playlist_tag: () => { throw "Playlist not found"; } });
    await openAlbum(various);
    fireEvent.click(screen.getByLabelText("Remove tag keep"));
    await settle();
    expect(err).toHaveBeenCalledWith("Failed to remove tag:", "Playlist not found");
    expect(pills()).toEqual(["keep", "", ""]);
  });

  it("keeps a late tag answer of an album the user left off the next album's rows", async () => {
    let release!: (v: unknown) => void;
    let held = false;
    const answer = (ids: string[]) => ids.map((trackId) => ({ trackId, tags: tags[trackId] ?? [] }));
    install({
      get_cached_tags_for_tracks: (a) => {
        if (held) return answer(a.trackIds as string[]);
        held = true;
        return new Promise((r) => (release = r));
      },
    });
    tags = { w1: [{ name: "bee", color: "red" }] };
    await openAlbum(various);
    player.albums.w = { id: "w", name: "Other", song: [song("w1")] };
    await act(() => useNavStore.getState().loadAlbum("w"));
    await settle(TAG_LOAD_DELAY_MS);
    expect(pills()).toEqual(["bee"]);
    await act(async () => {
      release(answer(["v1", "v2", "v3"]));
      await flush();
    });
    expect(pills()).toEqual(["bee"]);
  });

  it("clears the tags of an album without tracks and asks nothing for it", async () => {
    tags = { v1: [{ name: "gone", color: "red" }] };
    await openAlbum(various);
    player.albums.e = { id: "e", name: "Empty", song: [] };
    await act(() => useNavStore.getState().loadAlbum("e"));
    await settle(TAG_LOAD_DELAY_MS);
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toHaveLength(1);
    await act(async () => useNavStore.getState().goBack());
    expect(pills()).toEqual(["", "", ""]);
  });
});

describe("artist page", () => {
  async function openArtist(id: string) {
    await useNavStore.getState().loadArtist(id);
    render(<ArtistDetailView />);
    await settle();
  }

  it("lists every album's tracks, album after album, under a header with the counts", async () => {
    discography(player, "ar", [2, 1]);
    await openArtist("ar");
    expect(screen.getByTestId("artist-facts").textContent).toBe("2 albums · 3 tracks");
    expect(
      [...document.querySelectorAll("[data-album-section]")].map((s) => [
        s.getAttribute("data-album-section"),
        [...s.querySelectorAll("[data-track-row]")].map((r) => cell(r as HTMLElement, "artist")).join(","),
      ]),
    ).toEqual([
      ["ar-A", "Artist ar,Artist ar"],
      ["ar-B", "Artist ar"],
    ]);
    expect(document.querySelectorAll("[data-tag-pill]")).toHaveLength(0);
  });

  it.each([
    ["one album with one track", [1], "1 album · 1 track", true],
    ["albums without tracks", [0], "1 album", false],
  ])("reads %s", async (_name, counts, facts, playAll) => {
    discography(player, "ar", counts);
    await openArtist("ar");
    expect(screen.getByTestId("artist-facts").textContent).toBe(facts);
    expect(screen.queryByText("Play All") !== null).toBe(playAll);
  });

  it("shows the name and 0 albums while the albums are still on their way", async () => {
    discography(player, "ar", [2]);
    let release!: (v: AlbumDetail) => void;
    install({ get_album: () => new Promise((r) => (release = r)) });
    const loading = useNavStore.getState().loadArtist("ar");
    render(<ArtistDetailView />);
    await settle();
    expect(screen.getByText("Artist ar")).toBeTruthy();
    expect(screen.getByTestId("artist-facts").textContent).toBe("0 albums");
    await act(async () => {
      release(player.albums["ar-A"]);
      await loading;
    });
    expect(screen.getByTestId("artist-facts").textContent).toBe("1 album · 2 tracks");
  });

  it("plays every album from Enter on the second album's first track, only that album from a double-click", async () => {
    discography(player, "ar", [2, 2]);
    await openArtist("ar");
    for (let i = 0; i < 3; i++) fireEvent.keyDown(window, { key: "j" });
    expect(useSelectionStore.getState().hoverTarget?.id).toBe("ar-B1");
    fireEvent.keyDown(window, { key: "Enter" });
    await settle();
    expect([queued(), played()]).toEqual([["ar-A1", "ar-A2", "ar-B1", "ar-B2"], "ar-B1"]);

    fireEvent.doubleClick(rows()[2]);
    await settle();
    expect([queued(), played()]).toEqual([["ar-B1", "ar-B2"], "ar-B1"]);

    fireEvent.click(screen.getByText("Play All"));
    await settle();
    expect([queued(), played()]).toEqual([["ar-A1", "ar-A2", "ar-B1", "ar-B2"], "ar-A1"]);
  });

  it("names a track's artist, links it when it has an id, and opens an album from its cover or name", async () => {
    const [a] = discography(player, "ar", [3]);
    a.song![1] = { ...a.song![1], artist: "Guest", artist_id: undefined };
    a.song![2] = { ...a.song![2], artist: undefined, artist_id: undefined };
    await openArtist("ar");
    expect(rows().map((r) => [cell(r, "artist"), r.querySelector("[data-col=artist] button") !== null])).toEqual([
      ["Artist ar", true],
      ["Guest", false],
      ["Unknown", false],
    ]);
    fireEvent.click(screen.getByLabelText("Open Album ar-A"));
    await settle();
    expect(useNavStore.getState().selectedAlbum?.id).toBe("ar-A");
  });

  it("saves an album's stars on its section", async () => {
    discography(player, "ar", [1, 1]);
    await openArtist("ar");
    const second = document.querySelector('[data-album-section="ar-B"] header')!;
    fireEvent.click(second.querySelector("[data-star='3']")!);
    await settle();
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "ar-B", rating: 3 }]);
    expect(second.querySelectorAll("[data-filled=true]")).toHaveLength(3);
  });

  it("makes the entered row the hover target without playing it", async () => {
    discography(player, "ar", [2]);
    await openArtist("ar");
    fireEvent.mouseEnter(rows()[1]);
    expect(useSelectionStore.getState().hoverTarget?.id).toBe("ar-A2");
    expect(usePlayerStore.getState().currentTrack).toBeNull();
  });
});
