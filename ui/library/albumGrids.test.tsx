import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavStore } from "../base/navStore";
import type { Album } from "../base/types";
import { resetCoverMemoForTests } from "../base/widgets/CoverImage";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { discography, fakePlayer, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { ArtistsSidebar } from "./ArtistsSidebar";
import { RecentlyPlayedView } from "./RecentlyPlayedView";
import { columnsFor, OVERSCAN_ROWS, resetYearsCacheForTests, rowOfCard, yearRows, YearsView, type YearSection } from "./YearsView";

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
    // A name cut short shows whole on hover.
    expect(buttons.map((b) => b.querySelector("[title]")?.getAttribute("title"))).toEqual(["Artist ar1", "Nameless count"]);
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
  // The scroller: 600 px high and 1000 px wide, five columns of cards.
  const VIEW_HEIGHT = 600;
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(VIEW_HEIGHT);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
  });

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
  const scroller = () => document.querySelector('[data-view="years"]') as HTMLElement;

  async function scrollTo(top: number) {
    await act(async () => {
      scroller().scrollTop = top;
      fireEvent.scroll(scroller());
      await flush();
    });
  }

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

  it("saves its offset when it opens an album and is scrolled back there, with the rows measured, on the way back", async () => {
    // Drawn headings are 40 px high and card rows 300 px.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const height = this.tagName === "H3" ? 40 : this.hasAttribute("data-card-row") ? 300 : 0;
      return { x: 0, y: 0, top: 0, left: 0, bottom: height, right: 0, width: 0, height, toJSON: () => ({}) };
    });
    install({ get_all_albums: () => library, get_album: (a) => album(a.id as string) });
    useNavStore.getState().setView("years");
    await show(<YearsView />);
    // Keyboard order runs over the years first: the fourth card is the first without a year.
    for (let i = 0; i < 4; i++) fireEvent.keyDown(window, { key: "j" });
    await scrollTo(420);
    fireEvent.keyDown(window, { key: "Enter" });
    await act(flush);
    expect(bridge.callsOf("get_album").map((a) => a.id)).toEqual(["n1"]);
    cleanup();

    // The list's height when the offset is put back: three headings of 40 px with 8 px under
    // each, and three last rows of 300 px with 24 px under each.
    const heights: string[] = [];
    const scrollTop = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")!;
    vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, v: number) {
      heights.push((this.querySelector("[data-keyboard-nav]") as HTMLElement | null)?.style.height ?? "");
      scrollTop.set!.call(this, v);
    });
    useNavStore.getState().goBack();
    await show(<YearsView />);
    expect(scroller().scrollTop).toBe(420);
    expect(heights).toEqual([`${3 * 48 + 3 * 324}px`]);
  });

  const section = (year: number | null, count: number, from = 0): YearSection => ({
    year,
    albums: Array.from({ length: count }, (_, i) => album(`${year ?? "u"}-${from + i}`)),
  });
  /** Rows as text: a heading's year, or a row's cards with "|" after a year's last row. */
  const rowTexts = (sections: YearSection[], columns: number) => {
    const flat = sections.flatMap((s) => s.albums);
    return yearRows(sections, columns).rows.map((r) =>
      r.kind === "heading"
        ? `# ${sections[r.section].year ?? "Unknown Year"}`
        : flat.slice(r.first, r.first + r.count).map((a) => a.id).join(" ") + (r.last ? " |" : ""),
    );
  };

  it.each([
    ["a year without albums: its heading alone", [section(2020, 0)], 3, ["# 2020"]],
    ["an exact multiple of the columns", [section(2020, 6)], 3, ["# 2020", "2020-0 2020-1 2020-2", "2020-3 2020-4 2020-5 |"]],
    ["a remainder: a short last row", [section(2020, 4)], 3, ["# 2020", "2020-0 2020-1 2020-2", "2020-3 |"]],
    ["fewer albums than columns", [section(2020, 2)], 5, ["# 2020", "2020-0 2020-1 |"]],
    ["one column", [section(2020, 2)], 1, ["# 2020", "2020-0", "2020-1 |"]],
    [
      "each year starts a row of its own, the unknown year last",
      [section(2021, 4), section(2019, 0), section(2018, 1), section(null, 3)],
      2,
      ["# 2021", "2021-0 2021-1", "2021-2 2021-3 |", "# 2019", "# 2018", "2018-0 |", "# Unknown Year", "u-0 u-1", "u-2 |"],
    ],
  ])("rows: %s", (_name, sections, columns, want) => {
    expect(rowTexts(sections, columns)).toEqual(want);
  });

  it("finds the row of every card in display order, and no row outside the cards", () => {
    const sections = [section(2021, 5), section(2019, 0), section(2018, 2), section(null, 3)];
    const layout = yearRows(sections, 2);
    // Rows: 0 # 2021, 1 [0 1], 2 [2 3], 3 [4], 4 # 2019, 5 # 2018, 6 [5 6], 7 # Unknown, 8 [7 8], 9 [9].
    expect(Array.from({ length: 12 }, (_, card) => rowOfCard(layout, card - 1))).toEqual([-1, 1, 1, 2, 2, 3, 6, 6, 8, 8, 9, -1]);
    for (const columns of [1, 3, 7]) {
      const l = yearRows(sections, columns);
      for (let card = 0; card < 10; card++) {
        const row = l.rows[rowOfCard(l, card)];
        expect(row.kind === "cards" && card >= row.first && card < row.first + row.count).toBe(true);
      }
    }
  });

  it.each([
    [0, 1],
    [48 + 156, 1],
    [48 + 2 * 156 + 12 - 1, 1],
    [48 + 2 * 156 + 12, 2],
    [1000, 5],
    [48 + 8 * 156 + 7 * 12, 8],
  ])("a scroller %i px wide holds %i columns", (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it("lays the cards out again in as many columns as the scroller's new width holds", async () => {
    install({ get_all_albums: () => Array.from({ length: 7 }, (_, i) => album(`y${i}`, { year: 2000 })) });
    await show(<YearsView />);
    const rowSizes = () => [...document.querySelectorAll("[data-card-row]")].map((r) => r.querySelectorAll("[data-album-card]").length);
    expect(rowSizes()).toEqual([5, 2]);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(48 + 2 * 156 + 12);
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await flush();
    });
    expect(rowSizes()).toEqual([2, 2, 2, 1]);
  });

  it("draws only the cards near the view of a library of 20,000 albums, and reaches the end and the focused card", async () => {
    const many = Array.from({ length: 20_000 }, (_, i) => album(`al${i}`, i % 20 === 0 ? {} : { year: 1970 + (i % 50) }));
    install({ get_all_albums: () => many, get_album: (a) => album(a.id as string) });
    await show(<YearsView />);
    // Five columns; a card row is at least 200 px high: the rows the view can touch, and those
    // drawn above and below.
    const bound = 5 * (Math.ceil(VIEW_HEIGHT / 200) + 1 + 2 * OVERSCAN_ROWS);
    const drawn = () => document.querySelectorAll("[data-album-card]").length;
    expect(drawn()).toBeGreaterThan(0);
    expect(drawn()).toBeLessThanOrEqual(bound);
    expect(sections()[0][0]).toBe("2019");
    // The newest year's first album (the first in the answer with that year) leads.
    expect(document.querySelector("[data-album-card]")!.getAttribute("data-album-card")).toBe("al49");

    const height = Number.parseFloat((document.querySelector("[data-keyboard-nav]") as HTMLElement).style.height);
    await scrollTo(height - VIEW_HEIGHT);
    expect(drawn()).toBeLessThanOrEqual(bound);
    expect(sections().map((s) => s[0])).toContain("Unknown Year");
    expect(card("al19980")).toBeTruthy();

    // The first card, far above, is scrolled to once the keyboard focuses it.
    // (jsdom's elements have no scrollTo.)
    HTMLElement.prototype.scrollTo = function (this: HTMLElement, options?: ScrollToOptions | number) {
      this.scrollTop = typeof options === "object" ? (options.top ?? 0) : 0;
      queueMicrotask(() => fireEvent.scroll(this));
    };
    try {
      fireEvent.keyDown(window, { key: "j" });
      await act(flush);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
    expect(card("al49").getAttribute("data-focused")).toBe("true");
    fireEvent.keyDown(window, { key: "Enter" });
    await act(flush);
    expect(bridge.callsOf("get_album").map((a) => a.id)).toEqual(["al49"]);
  });
});
