import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../base/navStore";
import type { PlaylistSummary, SearchAllResult, Song } from "../base/types";
import { flush, installBridge, type FakeBridge, type Handler } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { CommandPalette, NO_TARGET_MESSAGE } from "./CommandPalette";
import { offersApplyTag, tagOptions } from "./paletteEntries";
import { usePaletteStore } from "./paletteStore";
import { useSelectionStore } from "./selectionStore";
import { resetGenresForTests } from "./useLibrarySearch";
import { useTagsStore } from "../tags/tagsStore";

const pl = (id: string, name: string, extra: Partial<PlaylistSummary> = {}): PlaylistSummary => ({ id, name, ...extra });
const song: Song = { id: "s1", title: "Blue Train", artist: "Coltrane" };
const NOTHING: SearchAllResult = { artists: [], albums: [], songs: [] };

describe("apply tag rule", () => {
  it.each([
    ["ap", true],
    ["app", true],
    ["  Apply  ", true],
    ["TAG", true],
    ["retagging", true],
    ["my apply list", true],
    ["y t", true],
    ["", false],
    ["   ", false],
    ["jazz", false],
    ["ta g", false],
  ])("%j offers the command: %s", (q, want) => {
    expect(offersApplyTag(q)).toBe(want);
  });
});

describe("tag step options", () => {
  const lists = [pl("1", "Road"), pl("2", "jazz"), pl("3", "Évening"), pl("4", "apple")];
  const names = (text: string) => tagOptions(lists, text).map((o) => (o.kind === "create" ? `+${o.name}` : o.playlist.name));

  it.each([
    ["", ["apple", "Évening", "jazz", "Road"]],
    ["JAZZ", ["jazz"]],
    ["  a  ", ["apple", "jazz", "Road", "+a"]],
    ["  Night Drive ", ["+Night Drive"]],
    ["ro", ["Road", "+ro"]],
  ])("%j lists %j", (text, want) => {
    expect(names(text)).toEqual(want);
  });

  it("lists only the first 50 of many playlists in name order", () => {
    const many = Array.from({ length: 70 }, (_, i) => pl(`p${i}`, `List ${String(69 - i).padStart(2, "0")}`));
    const opts = tagOptions(many, "");
    expect(opts).toHaveLength(50);
    expect(opts[0]).toMatchObject({ playlist: { name: "List 00" } });
    expect(opts[49]).toMatchObject({ playlist: { name: "List 49" } });
  });
});

let bridge: FakeBridge;
let playlists: PlaylistSummary[];

function install(extra: Record<string, Handler> = {}) {
  bridge = installBridge({
    list_cached_playlists: () => playlists,
    search_all: () => NOTHING,
    get_genres: () => [
      { value: "Jazz", song_count: 1, album_count: 1 },
      { value: "Acid Jazz", song_count: 12, album_count: 3 },
      { value: "Rock", song_count: 5, album_count: 2 },
    ],
    apply_playlist_tag: () => "pl-new",
    ...extra,
  });
}

async function openPalette(tagStepWith?: Song) {
  await act(async () => {
    if (tagStepWith) usePaletteStore.getState().openPaletteTagStep(tagStepWith);
    else usePaletteStore.getState().openPalette();
    await flush();
  });
}

const input = () => screen.getByRole("dialog").querySelector("input")!;
const step = () => screen.getByRole("dialog").getAttribute("data-palette-step");
const key = (k: string) => fireEvent.keyDown(input(), { key: k });

async function type(text: string, wait = 50) {
  fireEvent.change(input(), { target: { value: text } });
  await act(async () => {
    vi.advanceTimersByTime(wait);
    await flush();
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  resetFrameStores();
  resetGenresForTests();
  playlists = [pl("p1", "Jazz Nights", { color: "red", song_count: 3 }), pl("p2", "Road trip", { song_count: 1 })];
  install();
  render(<CommandPalette />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("searching", () => {
  it("renders nothing while closed and the search step when opened", async () => {
    expect(screen.queryByRole("dialog")).toBeNull();
    await openPalette();
    expect(step()).toBe("palette");
    expect(input().placeholder).toBe("Search or type a command (e.g. tag)…");
  });

  it("searches only for the last text typed within the delay and drops late answers", async () => {
    const answers: ((r: SearchAllResult) => void)[] = [];
    install({
      search_all: () => new Promise<SearchAllResult>((resolve) => answers.push(resolve)),
    });
    await openPalette();
    await type("ja", 20);
    await type("jaz", 50);
    expect(bridge.callsOf("search_all")).toEqual([{ query: "jaz" }]);
    await type("jazz", 50);
    expect(screen.getByText("Searching...")).toBeTruthy();
    await act(async () => {
      answers[1]({ ...NOTHING, songs: [{ id: "t2", title: "New answer" }] });
      await flush();
      answers[0]({ ...NOTHING, songs: [{ id: "t1", title: "Old answer" }] });
      await flush();
    });
    expect(screen.getByText("New answer")).toBeTruthy();
    expect(screen.queryByText("Old answer")).toBeNull();
    expect(screen.queryByText("Searching...")).toBeNull();
  });

  it("Clear empties the field and hands the focus back to it", async () => {
    await openPalette();
    await type("jazz");
    const clear = screen.getByText("Clear");
    clear.focus(); // as a click moves it
    fireEvent.click(clear);
    await act(flush);
    expect(input().value).toBe("");
    expect(screen.queryByText("Clear")).toBeNull();
    expect(document.activeElement).toBe(input());
  });

  it("lists matching playlists at once, genres in any case, and numbers entries in group order", async () => {
    await openPalette();
    await type("JAZZ");
    const groups = [...document.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group"));
    expect(groups).toEqual(["Playlists", "Genres"]);
    expect(screen.getByText("Jazz Nights")).toBeTruthy();
    expect(screen.getByText("3 tracks")).toBeTruthy();
    expect(screen.getByText("12 tracks · 3 albums")).toBeTruthy();
    expect(screen.getByText("1 track · 1 album")).toBeTruthy();
    expect(screen.queryByText("Rock")).toBeNull();
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    expect(document.querySelector('[data-selected="true"]')!.getAttribute("data-entry")).toBe("2");
    key("Enter");
    expect(useNavStore.getState()).toMatchObject({ view: "genre-detail", selectedGenre: "Acid Jazz" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("plays a picked track alone in the song form and shows when nothing is found", async () => {
    const playTrack = vi.fn(() => Promise.resolve());
    usePlayerStore.setState({ playTrack });
    install({
      search_all: (a) =>
        a.query === "so"
          ? { ...NOTHING, songs: [{ id: "t9", title: "So What", artist: "Miles", duration: 545, track: 1 }] }
          : NOTHING,
    });
    await openPalette();
    await type("zzz");
    expect(screen.getByText("No results for “zzz”")).toBeTruthy();
    await type("so");
    expect(screen.getByText("Miles · Unknown Album")).toBeTruthy();
    expect(screen.getByText("9:05")).toBeTruthy();
    fireEvent.click(screen.getByText("So What"));
    expect(playTrack).toHaveBeenCalledTimes(1);
    const played = playTrack.mock.calls[0] as unknown as [Song];
    expect(Object.keys(played[0])).toHaveLength(18);
    expect(played[0]).toMatchObject({ id: "t9", title: "So What", duration: 545 });
    expect(usePaletteStore.getState().open).toBe(false);
  });

  it("tries the genres again after a failure and ends loading when the search fails", async () => {
    let genreCalls = 0;
    install({
      get_genres: () => {
        genreCalls++;
        if (genreCalls === 1) throw "offline";
        return [{ value: "Jazz", song_count: 1, album_count: 1 }];
      },
      search_all: (a) => {
        if (a.query === "x") throw "boom";
        return NOTHING;
      },
    });
    await openPalette();
    await type("jazz");
    expect(document.querySelector('[data-group="Genres"]')).toBeNull();
    await type("jaz");
    expect(document.querySelector('[data-group="Genres"]')).not.toBeNull();
    await type("jazz");
    expect(genreCalls).toBe(2);
    await type("x");
    expect(screen.queryByText("Searching...")).toBeNull();
    // A failed search keeps the results it had.
    expect(document.querySelector('[data-group="Genres"]')).not.toBeNull();
  });

  it("reads the genre list once for the page, also across openings", async () => {
    await openPalette();
    await type("jazz");
    await act(async () => {
      usePaletteStore.getState().closePalette();
      await flush();
    });
    await openPalette();
    await type("rock");
    expect(document.querySelector('[data-group="Genres"]')).not.toBeNull();
    expect(bridge.callsOf("get_genres")).toHaveLength(1);
  });

  it("closing within the delay leaves no search and no results for the next opening", async () => {
    await openPalette();
    await type("jazz", 10);
    await act(async () => {
      usePaletteStore.getState().closePalette();
      await flush();
    });
    await act(async () => {
      vi.advanceTimersByTime(200);
      await flush();
    });
    expect(bridge.callsOf("search_all")).toEqual([]);
    await openPalette();
    expect(input().value).toBe("");
    expect(document.querySelector("[data-entry]")).toBeNull();
  });

  it("the backdrop closes the palette, a click in the box does not", async () => {
    await openPalette();
    fireEvent.click(screen.getByRole("dialog"));
    expect(usePaletteStore.getState().open).toBe(true);
    fireEvent.click(screen.getByTestId("palette-backdrop"));
    expect(usePaletteStore.getState().open).toBe(false);
  });
});

describe("tagging", () => {
  it("asks for a target before entering the tag step", async () => {
    await openPalette();
    await type("tag");
    key("Enter");
    expect(screen.getByText(NO_TARGET_MESSAGE)).toBeTruthy();
    expect(step()).toBe("palette");

    act(() => useSelectionStore.getState().setHoverTarget(song));
    key("Enter");
    expect(step()).toBe("tag");
    expect(screen.queryByText(NO_TARGET_MESSAGE)).toBeNull();
    expect(screen.getByText("Blue Train — Coltrane")).toBeTruthy();
    // Escape goes back a step, keeping the query.
    key("Escape");
    expect(step()).toBe("palette");
    expect(input().value).toBe("tag");
  });

  it("creates a trimmed new tag, announces the change and closes", async () => {
    const seen = vi.fn();
    const unsubscribe = useTagsStore.subscribe(seen);
    await openPalette(song);
    expect(step()).toBe("tag");
    expect(usePaletteStore.getState().startInTagStep).toBe(false);
    fireEvent.change(input(), { target: { value: "  Late night " } });
    expect(screen.getByText("Create “Late night”")).toBeTruthy();
    await act(async () => {
      key("Enter");
      await flush();
    });
    expect(bridge.callsOf("apply_playlist_tag")).toEqual([{ song, tagName: "Late night" }]);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(usePaletteStore.getState().open).toBe(false);
    unsubscribe();
  });

  it("applies an existing playlist picked with the arrows and offers no duplicate", async () => {
    await openPalette(song);
    fireEvent.change(input(), { target: { value: "road TRIP" } });
    expect(screen.queryByText(/Create/)).toBeNull();
    key("ArrowDown");
    await act(async () => {
      key("Enter");
      await flush();
    });
    expect(bridge.callsOf("apply_playlist_tag")).toEqual([{ song, tagName: "Road trip" }]);
  });

  it("keeps the palette open with the rejection text when tagging fails", async () => {
    install({ apply_playlist_tag: () => { throw "Not connected"; } });
    await openPalette(song);
    fireEvent.change(input(), { target: { value: "x" } });
    await act(async () => {
      key("Enter");
      await flush();
    });
    expect(screen.getByText("Not connected")).toBeTruthy();
    expect(step()).toBe("tag");
    expect(input().disabled).toBe(false);
  });

  it("opened from a row, Escape closes the palette", async () => {
    await openPalette(song);
    key("Escape");
    expect(usePaletteStore.getState().open).toBe(false);
  });

  it("shows the empty hint and a disabled input without a target", async () => {
    playlists = [];
    await openPalette();
    await type("apply");
    act(() => useSelectionStore.getState().setKeyboardTarget(song));
    key("Enter");
    act(() => useSelectionStore.getState().setKeyboardTarget(null));
    expect(screen.getByText("No track selected.")).toBeTruthy();
    expect(input().disabled).toBe(true);
    expect(screen.getByText("No playlists yet — type a new tag name and press Enter.")).toBeTruthy();
  });
});
