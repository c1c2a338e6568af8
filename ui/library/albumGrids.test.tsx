import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavStore } from "../shell/navStore";
import type { Album } from "../shell/types";
import { resetCoverMemoForTests } from "../shell/widgets/CoverImage";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { discography, fakePlayer, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { ArtistsSidebar } from "./ArtistsSidebar";
import { RecentlyPlayedView } from "./RecentlyPlayedView";
import { resetYearsCacheForTests, YearsView } from "./YearsView";

let bridge: FakeBridge;
let player: FakePlayer;

function install(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  bridge = installBridge({ ...player.handlers, get_cover_art_cached: () => "data:,", ...extra });
}

beforeEach(() => {
  resetFrameStores();
  resetYearsCacheForTests();
  resetCoverMemoForTests();
  player = fakePlayer();
  discography(player, "ar1", [2, 0]);
  install();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const album = (id: string, fields: Partial<Album> = {}): Album => ({ id, name: `Album ${id}`, ...fields });

/** Each card's name, artist and year as one line. */
const cards = () => [...document.querySelectorAll("[data-album-card]")].map((c) => c.textContent);
const card = (id: string) => document.querySelector(`[data-album-card="${id}"]`) as HTMLElement;

async function show(ui: React.ReactElement) {
  render(ui);
  await act(flush);
}

describe("recently played", () => {
  it("asks for 100 recent albums and shows them as cards in the server's order", async () => {
    install({
      get_album_list: () => [
        album("ar1-A", { artist: "Artist ar1", artist_id: "ar1", year: 2021 }),
        album("x", { year: undefined }),
      ],
    });
    await show(<RecentlyPlayedView />);
    expect(bridge.callsOf("get_album_list")).toEqual([{ listType: "recent", size: 100, offset: 0 }]);
    expect(screen.getByText("Recently Played")).toBeTruthy();
    expect(cards()).toEqual(["Album ar1-AArtist ar12021", "Album xUnknown Artist"]);
  });

  it("shows its empty text before the first answer and for a server without play history", async () => {
    let release!: (v: Album[]) => void;
    install({ get_album_list: () => new Promise((r) => (release = r)) });
    await show(<RecentlyPlayedView />);
    expect(screen.getByText("Albums will appear here as you listen.")).toBeTruthy();
    await act(async () => {
      release([]);
      await flush();
    });
    expect(screen.getByText("Albums will appear here as you listen.")).toBeTruthy();
  });

  it("shows the previous load at once when it comes back, then the new answer", async () => {
    install({ get_album_list: () => [album("old")] });
    await show(<RecentlyPlayedView />);
    cleanup();
    let release!: (v: Album[]) => void;
    install({ get_album_list: () => new Promise((r) => (release = r)) });
    await show(<RecentlyPlayedView />);
    expect(cards()).toEqual(["Album oldUnknown Artist"]);
    await act(async () => {
      release([album("new")]);
      await flush();
    });
    expect(cards()).toEqual(["Album newUnknown Artist"]);
  });

  it.each([
    ["the card opens the album", (c: HTMLElement) => c, "album-detail", [], "ar1-A"],
    ["the artist opens the artist page only", (c: HTMLElement) => c.querySelector("button:not([title])")!, "artist-detail", [], null],
    [
      "the play button plays the album from its first track without opening it",
      (c: HTMLElement) => c.querySelector('[title="Play album"]')!,
      "albums",
      ["ar1-A1"],
      null,
    ],
  ])("%s", async (_name, target, view, played, opened) => {
    install({ get_album_list: () => [album("ar1-A", { artist: "Artist ar1", artist_id: "ar1" })] });
    useNavStore.getState().setView("albums");
    await show(<RecentlyPlayedView />);
    fireEvent.click(target(card("ar1-A")));
    await act(flush);
    const nav = useNavStore.getState();
    expect(nav.view).toBe(view);
    expect(nav.selectedAlbum?.id ?? null).toBe(opened);
    expect(bridge.callsOf("play_track_in_context").map((a) => (a.tracks as { id: string }[])[a.index as number].id)).toEqual(played);
  });

  it("plays nothing for an album without tracks, and nothing when the album can't be read", async () => {
    install({ get_album_list: () => [album("ar1-B"), album("gone")] });
    await show(<RecentlyPlayedView />);
    for (const id of ["ar1-B", "gone"]) {
      fireEvent.click(card(id).querySelector('[title="Play album"]')!);
      await act(flush);
    }
    expect(bridge.callsOf("get_album").map((a) => a.id)).toEqual(["ar1-B", "gone"]);
    expect(bridge.callsOf("play_track_in_context")).toEqual([]);
  });

  it("opens the album under the keyboard's focus with j and Enter", async () => {
    install({ get_album_list: () => [album("x"), album("ar1-A")] });
    await show(<RecentlyPlayedView />);
    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "j" });
    expect(card("ar1-A").getAttribute("data-focused")).toBe("true");
    fireEvent.keyDown(window, { key: "Enter" });
    await act(flush);
    expect(useNavStore.getState().selectedAlbum?.id).toBe("ar1-A");
  });
});

describe("artists sidebar", () => {
  it("lists the artists with their album counts, marks the open one and opens a clicked one", async () => {
    install({
      get_artists: () => [
        { id: "ar1", name: "Artist ar1", album_count: 2 },
        { id: "ar2", name: "Nameless count" },
      ],
    });
    await show(<ArtistsSidebar />);
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Artist ar12", "Nameless count"]);
    expect(buttons.map((b) => b.getAttribute("data-active"))).toEqual(["false", "false"]);
    fireEvent.click(buttons[0]);
    await act(flush);
    expect(useNavStore.getState().view).toBe("artist-detail");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["true", "false"]);
  });

  it("loads again each time it is shown", async () => {
    install({ get_artists: () => [] });
    await show(<ArtistsSidebar />);
    cleanup();
    await show(<ArtistsSidebar />);
    expect(bridge.callsOf("get_artists")).toHaveLength(2);
  });
});

describe("years", () => {
  const library = [
    album("b", { year: 2019 }),
    album("n1"),
    album("a", { year: 2021, artist: "Artist ar1", artist_id: "ar1" }),
    album("c", { year: 2019 }),
    album("n2"),
  ];

  const sections = () =>
    [...document.querySelectorAll("section")].map((s) => [
      s.querySelector("h3")!.textContent,
      [...s.querySelectorAll("[data-album-card]")].map((c) => c.getAttribute("data-album-card")).join(","),
    ]);

  it("groups the cache's albums by year, newest first and those without a year last, once per page load", async () => {
    install({ get_all_albums: () => library });
    await show(<YearsView />);
    expect(screen.getByText("Years")).toBeTruthy();
    expect(sections()).toEqual([
      ["2021", "a"],
      ["2019", "b,c"],
      ["Unknown Year", "n1,n2"],
    ]);
    // Cards under a year's heading leave the year out.
    expect(card("a").textContent).toBe("Album aArtist ar1");
    cleanup();
    await show(<YearsView />);
    expect(sections()).toHaveLength(3);
    expect(bridge.callsOf("get_all_albums")).toHaveLength(1);
  });

  it("drops an answer that comes after the view was left and caches nothing", async () => {
    let release!: (v: Album[]) => void;
    install({ get_all_albums: () => new Promise((r) => (release = r)) });
    await show(<YearsView />);
    expect(screen.getByText("Loading albums...")).toBeTruthy();
    cleanup();
    await act(async () => {
      release(library);
      await flush();
    });
    install({ get_all_albums: () => [album("z", { year: 1999 })] });
    await show(<YearsView />);
    expect(sections()).toEqual([["1999", "z"]]);
  });

  it("shows the sync hint for an empty cache and after a failed load, which it logs", async () => {
    install({ get_all_albums: () => [] });
    await show(<YearsView />);
    expect(screen.getByText("No albums found. Sync your library first in Settings.")).toBeTruthy();
    cleanup();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    install({ get_all_albums: () => { throw "Cache not initialized"; } });
    await show(<YearsView />);
    expect(err).toHaveBeenCalledWith("Years view load error:", "Cache not initialized");
    expect(screen.getByText("No albums found. Sync your library first in Settings.")).toBeTruthy();
  });

  it("saves its offset when it opens an album and is scrolled back there on the way back", async () => {
    install({ get_all_albums: () => library, get_album: (a) => album(a.id as string) });
    useNavStore.getState().setView("years");
    await show(<YearsView />);
    const scroller = document.querySelector('[data-view="years"]') as HTMLElement;
    scroller.scrollTop = 420;
    // Keyboard order runs over the years first: the fourth card is the first without a year.
    for (let i = 0; i < 4; i++) fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "Enter" });
    await act(flush);
    expect(bridge.callsOf("get_album").map((a) => a.id)).toEqual(["n1"]);
    cleanup();
    useNavStore.getState().goBack();
    await show(<YearsView />);
    expect((document.querySelector('[data-view="years"]') as HTMLElement).scrollTop).toBe(420);
  });
});
