import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUsageStore, type UsageRecord } from "../assistant/usage";
import { expectBackgroundSync } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import type { LibraryStats } from "../base/types";
import { resetCoverMemoForTests } from "../base/widgets/CoverImage";
import { usePlayerStore } from "../player/playerStore";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { fakePlayer, song } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { resetStatsForTests } from "./statsByPeriod";
import { dayLabel, StatsView } from "./StatsView";

// The charts draw nothing in a window without layout; the stand-ins keep what they were given.
const charts: { line?: Record<string, unknown>; radar?: Record<string, unknown> } = {};
vi.mock("@nivo/line", () => ({
  ResponsiveLine: (props: Record<string, unknown>) => {
    charts.line = props;
    return <div data-testid="line-chart" />;
  },
}));
vi.mock("@nivo/radar", () => ({
  ResponsiveRadar: (props: Record<string, unknown>) => {
    charts.radar = props;
    return <div data-testid="radar-chart" />;
  },
}));

function stats(fields: Partial<LibraryStats> = {}): LibraryStats {
  return {
    total_tracks: 1200,
    total_albums: 95,
    total_artists: 40,
    total_genres: 12,
    total_play_count: 5000,
    total_play_duration_secs: 1_000_000,
    period_plays: 0,
    period_unique_tracks: 0,
    period_unique_artists: 0,
    period_unique_albums: 0,
    period_duration_secs: 0,
    prev_plays: 0,
    prev_unique_tracks: 0,
    prev_unique_artists: 0,
    prev_unique_albums: 0,
    prev_duration_secs: 0,
    top_tracks: [],
    top_artists: [],
    top_albums: [],
    top_genres: [],
    daily_plays: [],
    ...fields,
  };
}

const genre = (name: string, plays: number) => ({ genre: name, plays, track_count: 1 });
const day = (date: string, count: number) => ({ date, count, duration_secs: count * 200 });

let bridge: FakeBridge;
/** Answers of get_stats by period; a function can hold the answer back. */
let answers: Record<string, LibraryStats | (() => unknown)>;

beforeEach(() => {
  resetFrameStores();
  resetStatsForTests();
  resetCoverMemoForTests();
  useUsageStore.setState({ log: [] });
  delete charts.line;
  delete charts.radar;
  answers = {};
  bridge = installBridge({
    get_stats: (a) => {
      const answer = answers[a.period as string];
      if (answer === undefined) throw "Cache not initialized";
      return typeof answer === "function" ? answer() : answer;
    },
    get_album: (a) => ({ id: a.id, name: `Album ${a.id}`, song: [] }),
    get_artist: (a) => ({ id: a.id, name: `Artist ${a.id}`, album: [] }),
    get_cover_art_cached: (a) => `data:image/png;base64,${a.id}`,
  });
  document.documentElement.style.setProperty("--accent", "#6366f1");
  document.documentElement.style.setProperty("--text-muted", "#71717a");
  document.documentElement.style.setProperty("--border", "#27272a");
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open() {
  const view = render(<StatsView />);
  await act(flush);
  return view;
}

async function pick(label: string) {
  fireEvent.click(screen.getByRole("button", { name: label }));
  await act(flush);
}

/** Each period tile as "label value change", the change left out when none shows. */
function tiles(): string[] {
  return screen.getAllByTestId("stat-tile").map((t) => {
    const label = t.firstElementChild!.textContent;
    const value = t.querySelector("[data-testid=stat-value]")!.textContent;
    const change = t.querySelector("[data-testid=stat-change]");
    return [label, value, change?.textContent].filter((x) => x !== undefined).join(" ");
  });
}

const requested = () => bridge.callsOf("get_stats").map((a) => a.period);

describe("period tiles", () => {
  it("show the week against the week before, with signed, coloured changes", async () => {
    answers.week = stats({
      period_plays: 12,
      period_duration_secs: 3600,
      period_unique_artists: 5,
      period_unique_albums: 7,
      period_unique_tracks: 9,
      prev_plays: 0,
      prev_duration_secs: 0,
      prev_unique_artists: 10,
      prev_unique_albums: 7,
      prev_unique_tracks: 6,
      top_genres: [genre("Jazz", 8), genre("Rock", 3)],
    });
    await open();
    expect(tiles()).toEqual([
      "Plays 12 +12",
      "Listening Time 1h 0m +3600",
      "Artists 5 -50%",
      "Albums 7 +0%",
      "Tracks 9 +50%",
      "Top Genre Jazz",
    ]);
    const colours = screen.getAllByTestId("stat-change").map((c) => c.className.includes("success"));
    expect(colours).toEqual([true, true, false, true, true]);
    expect(screen.getByText("8 plays")).toBeTruthy();
  });

  it("show no changes for all time and for a week without plays before or since", async () => {
    answers.week = stats();
    answers.all = stats({ period_plays: 5000, period_duration_secs: 1_000_000, prev_plays: 0 });
    await open();
    expect(tiles()).toEqual(["Plays 0", "Listening Time 0m", "Artists 0", "Albums 0", "Tracks 0", "Top Genre N/A"]);
    await pick("All Time");
    expect(tiles()).toEqual([`Plays ${(5000).toLocaleString()}`, "Listening Time 11d 13h", "Artists 0", "Albums 0", "Tracks 0", "Top Genre N/A"]);
  });

  it.each<[string, string, UsageRecord[], string | null]>([
    ["no usage: no cost tile", "week", [], null],
    ["usage only before the period", "week", [{ timestamp: 0, inputTokens: 1000, outputTokens: 0, model: "" }], null],
    [
      "this week's cost after a week without any",
      "week",
      [{ timestamp: Date.now(), inputTokens: 1_500_000, outputTokens: 500_000, model: "claude-haiku-4-5-20251001" }],
      "Cadenzo Cost $4.00 +400|2.0M tokens",
    ],
    [
      "all time never shows a change",
      "all",
      [
        { timestamp: 0, inputTokens: 1_000_000, outputTokens: 0, model: "claude-haiku-4-5-20251001" },
        { timestamp: Date.now(), inputTokens: 1_000_000, outputTokens: 0, model: "claude-haiku-4-5-20251001" },
      ],
      "Cadenzo Cost $2.00|2.0M tokens",
    ],
  ])("cost tile: %s", async (_name, period, log, tile) => {
    answers.week = stats();
    answers.all = stats();
    useUsageStore.setState({ log });
    await open();
    if (period === "all") await pick("All Time");
    const cost = screen.getAllByTestId("stat-tile").find((t) => t.textContent!.startsWith("Cadenzo Cost"));
    if (tile === null) {
      expect(cost).toBeUndefined();
      expect(screen.getAllByTestId("stat-tile")).toHaveLength(6);
      return;
    }
    const [main, sub] = tile.split("|");
    expect(tiles().at(-1)).toBe(main);
    expect(cost!.lastElementChild!.textContent).toBe(sub);
  });

  it("compares the week's cost with last week's in whole cents", async () => {
    answers.week = stats();
    const now = Date.now();
    const weekAgo = now - 7 * 86_400_000;
    const haiku = "claude-haiku-4-5-20251001";
    useUsageStore.setState({
      log: [
        { timestamp: weekAgo, inputTokens: 1_000_000, outputTokens: 0, model: haiku },
        { timestamp: now, inputTokens: 500_000, outputTokens: 0, model: haiku },
      ],
    });
    await open();
    expect(tiles().at(-1)).toBe("Cadenzo Cost $0.50 -50%");
  });
});

describe("charts", () => {
  it.each([
    ["one day and two genres: neither", [day("2025-03-09", 4)], [genre("a", 1), genre("b", 1)], []],
    ["two days: the line alone", [day("2025-03-08", 1), day("2025-03-09", 4)], [], ["Daily Listening"]],
    ["three genres: the radar alone", [], [genre("a", 3), genre("b", 2), genre("c", 1)], ["Genre Map"]],
    [
      "both, side by side where there is room",
      [day("2025-03-08", 1), day("2025-03-09", 4)],
      [genre("a", 3), genre("b", 2), genre("c", 1)],
      ["Daily Listening", "Genre Map"],
    ],
  ])("%s", async (_name, daily_plays, top_genres, titles) => {
    answers.week = stats({ daily_plays, top_genres });
    await open();
    const box = screen.queryByTestId("charts");
    if (titles.length === 0) {
      expect(box).toBeNull();
      return;
    }
    expect([...box!.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(titles);
    // Two charts share a row where the column is wide enough; one takes the whole width.
    expect(box!.className.includes("grid-cols-2")).toBe(titles.length === 2);
  });

  it("draw the answer's days and genres in the theme's accent colour", async () => {
    answers.week = stats({
      daily_plays: [day("2025-03-08", 1), day("2025-03-09", 4)],
      top_genres: [genre("Jazz", 3), genre("Rock", 2), genre("Pop", 1)],
    });
    document.documentElement.style.setProperty("--accent", "#ff006e");
    await open();
    expect(charts.line!.data).toEqual([{ id: "plays", data: [{ x: "2025-03-08", y: 1 }, { x: "2025-03-09", y: 4 }] }]);
    expect(charts.line!.colors).toEqual(["#ff006e"]);
    expect(charts.line!.pointColor).toBe("#ff006e");
    expect(charts.radar!.data).toEqual([
      { genre: "Jazz", plays: 3 },
      { genre: "Rock", plays: 2 },
      { genre: "Pop", plays: 1 },
    ]);
    expect(charts.radar!.keys).toEqual(["plays"]);
    expect(charts.radar!.colors).toEqual(["#ff006e"]);
    const theme = charts.line!.theme as { grid: { line: { stroke: string } }; text: { fill: string } };
    expect(theme.grid.line.stroke).toBe("#27272a");
    expect(theme.text.fill).toBe("#71717a");
  });

  describe("motion", () => {
    /** The window's answer to prefers-reduced-motion; a change is announced to the listeners. */
    function reducedMotion(reduce: boolean) {
      const listeners = new Set<() => void>();
      let matches = reduce;
      vi.stubGlobal("matchMedia", (query: string) => ({
        get matches() {
          return query === "(prefers-reduced-motion: reduce)" && matches;
        },
        addEventListener: (_: string, l: () => void) => listeners.add(l),
        removeEventListener: (_: string, l: () => void) => listeners.delete(l),
      }));
      return (next: boolean) => {
        matches = next;
        for (const l of listeners) l();
      };
    }
    const animated = () => [charts.line!.animate, charts.radar!.animate];

    beforeEach(() => {
      answers.week = stats({
        daily_plays: [day("2025-03-08", 1), day("2025-03-09", 4)],
        top_genres: [genre("Jazz", 3), genre("Rock", 2), genre("Pop", 1)],
      });
    });
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      ["move from one answer to the next without a preference", false, [true, true]],
      ["stand still where the user asks for less motion", true, [false, false]],
    ])("%s", async (_name, reduce, expected) => {
      reducedMotion(reduce);
      await open();
      expect(animated()).toEqual(expected);
    });

    it("follow the preference when it changes while the view is open", async () => {
      const change = reducedMotion(false);
      await open();
      act(() => change(true));
      expect(animated()).toEqual([false, false]);
    });
  });

  it("write each day as its own local date, whatever the time zone", () => {
    expect(dayLabel("2025-03-09")).toBe(new Date(2025, 2, 9).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
    expect(dayLabel("2025-01-01")).toBe(new Date(2025, 0, 1).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
  });
});

describe("library counts and top lists", () => {
  it("show the library's counts", async () => {
    answers.week = stats({ total_tracks: 12_345, total_albums: 950, total_artists: 40, total_genres: 2_000_000 });
    await open();
    expect(screen.getAllByTestId("library-count").map((t) => t.textContent)).toEqual([
      "Library Tracks12.3K",
      `Library Albums${(950).toLocaleString()}`,
      "Library Artists40",
      "Genres2.0M",
    ]);
  });

  it("rank the rows, fall back to Unknown, and open pages from clickable rows", async () => {
    answers.week = stats({
      top_tracks: [
        { id: "t1", title: "Dawn", artist: "Alpha", album: "First", cover_art: "c1", album_id: "al1", artist_id: "ar1", plays: 9 },
        { id: "t2", title: "Loose", artist: null, album: null, cover_art: null, album_id: null, artist_id: null, plays: 3 },
      ],
      top_artists: [{ id: "ar1", name: "Alpha", cover_art: null, plays: 12, track_count: 4 }],
      top_albums: [{ id: "al2", name: "Second", artist: null, cover_art: null, artist_id: null, plays: 7 }],
    });
    await open();
    const lists = screen.getAllByTestId("top-list").map((l) => [...l.querySelectorAll("[data-testid=top-row]")]);
    expect(lists.map((rows) => rows.map((r) => r.textContent))).toEqual([
      ["1DawnAlpha9", "2LooseUnknown3"],
      ["1Alpha4 tracks12"],
      ["1SecondUnknown7"],
    ]);
    expect(lists[0][1].getAttribute("data-clickable")).toBe("false");

    useNavStore.getState().saveScrollTop(300);
    fireEvent.click(lists[0][1]);
    await act(flush);
    expect(bridge.callsOf("get_album")).toEqual([]);

    fireEvent.click(lists[0][0]);
    await act(flush);
    const nav = useNavStore.getState();
    expect(nav.navStack[nav.navIndex - 1].scrollTop).toBe(0);
    expect(nav.selectedAlbum?.id).toBe("al1");

    cleanup();
    await open();
    fireEvent.click(screen.getAllByTestId("top-list")[1].querySelector("[data-testid=top-row]")!);
    await act(flush);
    expect(useNavStore.getState().selectedArtist?.id).toBe("ar1");
  });

  it("leave out an empty list's card and show no lists when all are empty", async () => {
    answers.week = stats({ top_albums: [{ id: "al2", name: "Second", artist: "B", cover_art: null, artist_id: null, plays: 7 }] });
    answers.month = stats();
    await open();
    expect([...document.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Top Albums"]);
    await pick("This Month");
    expect(screen.queryAllByTestId("top-list")).toHaveLength(0);
  });
});

describe("loading by period", () => {
  it("asks for each period once per page load, also after leaving and reopening", async () => {
    answers.week = stats({ period_plays: 1 });
    answers.month = stats({ period_plays: 2 });
    await open();
    await pick("This Month");
    await pick("This Week");
    await pick("This Month");
    expect(requested()).toEqual(["week", "month"]);
    answers.month = stats({ period_plays: 99 });
    cleanup();
    await open();
    expect(tiles()[0]).toBe("Plays 1 +1");
    await pick("This Month");
    expect(tiles()[0]).toBe("Plays 2 +2");
    expect(requested()).toEqual(["week", "month"]);
  });

  it("shows the spinner until the answer, and a stored period at once", async () => {
    let release!: (s: LibraryStats) => void;
    answers.week = () => new Promise((r) => (release = r));
    await open();
    expect(screen.getByText("Loading stats...")).toBeTruthy();
    await act(async () => {
      release(stats({ period_plays: 3 }));
      await flush();
    });
    expect(tiles()[0]).toBe("Plays 3 +3");
    cleanup();
    render(<StatsView />);
    expect(screen.queryByText("Loading stats...")).toBeNull();
    expect(tiles()[0]).toBe("Plays 3 +3");
  });

  it("does not let a late answer replace the period the user switched to, and keeps it for later", async () => {
    let releaseWeek!: (s: LibraryStats) => void;
    answers.week = () => new Promise((r) => (releaseWeek = r));
    answers.all = stats({ period_plays: 500 });
    await open();
    await pick("All Time");
    expect(tiles()[0]).toBe(`Plays ${(500).toLocaleString()}`);
    await act(async () => {
      releaseWeek(stats({ period_plays: 4 }));
      await flush();
    });
    expect(tiles()[0]).toBe(`Plays ${(500).toLocaleString()}`);
    await pick("This Week");
    expect(tiles()[0]).toBe("Plays 4 +4");
    expect(requested()).toEqual(["week", "all"]);
  });

  it("asks once for a period whose answer is still on its way when the user comes back to it", async () => {
    let release!: (s: LibraryStats) => void;
    answers.week = stats();
    answers.month = () => new Promise((r) => (release = r));
    await open();
    await pick("This Month");
    await pick("This Week");
    await pick("This Month");
    expect(screen.getByText("Loading stats...")).toBeTruthy();
    await act(async () => {
      release(stats({ period_plays: 8 }));
      await flush();
    });
    expect(tiles()[0]).toBe("Plays 8 +8");
    expect(requested()).toEqual(["week", "month"]);
  });

  it("logs a failure, shows no other period's figures under its name, and retries on a later selection", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    answers.week = stats({ period_plays: 6 });
    await open();
    await pick("This Month");
    expect(err).toHaveBeenCalledWith("Failed to load stats:", "Cache not initialized");
    expect(screen.getByText("No stats available")).toBeTruthy();
    expect(screen.queryAllByTestId("stat-tile")).toHaveLength(0);

    answers.month = stats({ period_plays: 2 });
    await pick("This Month");
    expect(requested()).toEqual(["week", "month"]);
    await pick("This Week");
    await pick("This Month");
    expect(tiles()[0]).toBe("Plays 2 +2");
    expect(requested()).toEqual(["week", "month", "month"]);
  });

  it("shows No stats available on a first visit without an open cache", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await open();
    expect(screen.getByText("No stats available")).toBeTruthy();
  });
});

describe("after plays and syncs", () => {
  /** The core records a play of a track that started; the player's poll brings the news. */
  async function play() {
    const core = fakePlayer();
    const statsBridge = window.__HALVO__!;
    window.__HALVO__ = {
      ...statsBridge,
      invoke: (cmd, args) => (cmd in core.handlers ? Promise.resolve(core.handlers[cmd](args ?? {})) : statsBridge.invoke(cmd, args)),
    };
    await usePlayerStore.getState().refreshState();
    await usePlayerStore.getState().playTrack(song("t1"));
    core.plays.recorded += 1;
    await usePlayerStore.getState().refreshState();
  }

  /** The background sync walks the library and ends. */
  async function sync() {
    const handlers: ((s: unknown) => void)[] = [];
    window.__HALVO__!.listen = (event, handler) => {
      if (event === "sync-status") handlers.push(handler);
      return Promise.resolve(async () => {});
    };
    expectBackgroundSync();
    await flush();
    for (const h of handlers) h({ syncing: false, progress: 1, message: "" });
  }

  it.each([
    ["a play recorded", play],
    ["a sync that ended", sync],
  ])("%s has the period on show asked for again, and a stored period when it is picked", async (_n, change) => {
    answers.week = stats({ period_plays: 0, total_tracks: 5 });
    answers.month = stats({ period_plays: 12, total_tracks: 5 });
    await open();
    await pick("This Month");
    answers.week = stats({ period_plays: 1, total_tracks: 900 });
    answers.month = stats({ period_plays: 13, total_tracks: 900 });
    await act(async () => {
      await change();
      await flush();
    });
    // The figures on show stay until the new ones are there: no spinner in between.
    expect(tiles()[0]).toBe("Plays 13 +13");
    expect(screen.getAllByTestId("library-count")[0].textContent).toBe("Library Tracks900");
    await pick("This Week");
    expect(tiles()[0]).toBe("Plays 1 +1");
    expect(requested()).toEqual(["week", "month", "month", "week"]);
    // Nothing has happened since: coming back asks for nothing.
    cleanup();
    await open();
    await pick("This Month");
    expect(requested()).toHaveLength(4);
  });

  it("keeps a period's newer answer when an older request for it answers last", async () => {
    const releases: ((s: LibraryStats) => void)[] = [];
    answers.week = () => new Promise((r) => releases.push(r));
    await open();
    await act(async () => {
      await sync();
      await flush();
    });
    expect(requested()).toEqual(["week", "week"]);
    await act(async () => {
      releases[1](stats({ period_plays: 2 }));
      await flush();
      releases[0](stats({ period_plays: 1 }));
      await flush();
    });
    expect(tiles()[0]).toBe("Plays 2 +2");
    cleanup();
    await open();
    expect(tiles()[0]).toBe("Plays 2 +2");
  });
});
