import type { DndContextProps } from "@dnd-kit/core";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../base/types";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { fakePlayer, song, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { usePlayerStore, type PlayerState } from "./playerStore";
import { dragMove, QueueView, queueSummary } from "./QueueView";

// The real drag context, with its props kept so that a test can end a drag the way the context
// reports one.
let dnd: DndContextProps | null = null;
vi.mock("@dnd-kit/core", async (importOriginal) => {
  const real = await importOriginal<typeof import("@dnd-kit/core")>();
  return {
    ...real,
    DndContext: (props: DndContextProps) => {
      dnd = props;
      return <real.DndContext {...props} />;
    },
  };
});

let core: FakePlayer;
let bridge: FakeBridge;

const tracks = Array.from({ length: 8 }, (_, i) =>
  song(`q${i}`, { title: `Track ${i}`, artist: i === 3 ? null : `Artist ${i}`, album: `Album ${i}`, duration: i === 6 ? null : 60 + i }),
);

/** The core holds the queue; the view fetches it when it opens. */
function queueAt(index: number | null, list: Song[] = tracks, history: Song[] = []) {
  core.tracks = [...list];
  core.index = index;
  usePlayerStore.setState({ currentTrack: index === null ? null : list[index], isPlaying: true, history });
}

async function open() {
  const view = render(<QueueView />);
  await act(flush);
  return view;
}

const rows = (kind: string) => [...document.querySelectorAll<HTMLElement>(`[data-row=${kind}]`)];
const titles = (kind: string) => rows(kind).map((r) => r.querySelector(".flex-col > span")!.textContent);
const sent = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== "scrobble" && c !== "record_play");
const key = (k: string) => fireEvent.keyDown(window, { key: k });

beforeEach(() => {
  resetFrameStores();
  core = fakePlayer();
  bridge = installBridge(core.handlers);
  dnd = null;
});

afterEach(cleanup);

describe("header", () => {
  it.each([
    [1, 0, "1 track"],
    [2, 0, "2 tracks"],
    [2, 3, "2 tracks \u00b7 3 played"],
    [0, 1, "0 tracks \u00b7 1 played"],
  ])("%d tracks and %d played read %s", (count, played, line) => {
    expect(queueSummary(count, played)).toBe(line);
  });

  it("offers Clear only for a queue with tracks, and clearing keeps the history", async () => {
    queueAt(1, tracks, [song("h1")]);
    await open();
    expect(screen.getByTestId("queue-summary").textContent).toBe("7 tracks \u00b7 1 played");
    fireEvent.click(screen.getByText("Clear"));
    await act(flush);
    expect(sent()).toEqual(["get_queue", "clear_queue"]);
    expect(screen.queryByText("Clear")).toBeNull();
    expect(screen.queryByText("Up Next")).toBeNull();
    expect(titles("history")).toEqual(["Title h1"]);
  });
});

describe("the count", () => {
  const summary = () => screen.getByTestId("queue-summary").textContent;
  const listed = () => rows("history").length + rows("now-playing").length + rows("up-next").length;

  it.each<[string, () => Promise<void>, string]>([
    ["an album started from its second track", () => act(() => usePlayerStore.getState().playTrackInContext(tracks.slice(0, 3), 1)), "2 tracks"],
    [
      "a step the media keys took, which the page's history does not hold",
      async () => {
        await act(() => usePlayerStore.getState().playTrackInContext(tracks.slice(0, 3), 0));
        core.index = 1;
        core.current = core.tracks[1];
        await act(() => usePlayerStore.getState().refreshState());
        await act(flush);
      },
      "2 tracks",
    ],
    ["a cleared queue while its track plays on", () => act(async () => {
      await usePlayerStore.getState().playTrackInContext(tracks.slice(0, 3), 0);
      await usePlayerStore.getState().clearQueue();
    }), "1 track"],
  ])("after %s counts the rows listed", async (_name, step, line) => {
    await open();
    await step();
    await act(flush);
    expect(summary()).toBe(line);
    expect(listed()).toBe(Number(line.split(" ")[0]));
  });
});

describe("following shuffle and repeat", () => {
  it("shows at once, after each switch, what Next plays", async () => {
    await act(() => usePlayerStore.getState().playTrackInContext(tracks.slice(0, 5), 3));
    await open();
    const shown = () => rows("up-next").map((r) => Number(r.dataset.queueIndex));
    const player = usePlayerStore.getState();
    expect(shown()).toEqual([4]);
    await act(() => player.toggleRepeat());
    expect(shown()).toEqual([4, 0, 1, 2]);
    await act(() => player.toggleRepeat());
    expect(shown()).toEqual([]);
    await act(() => player.toggleRepeat());
    core.order = [3, 1, 4, 0, 2];
    await act(() => player.toggleShuffle());
    expect(shown()).toEqual([1, 4, 0, 2]);
    await act(() => player.toggleShuffle());
    expect(shown()).toEqual([4]);
    expect(bridge.callsOf("get_queue").length).toBeGreaterThanOrEqual(5);
  });
});

describe("sections", () => {
  it("reads No tracks in queue when nothing played, plays or waits", async () => {
    await open();
    expect(screen.getByText("No tracks in queue")).toBeTruthy();
    expect(sent()).toEqual(["get_queue"]);
  });

  it("lists the history, the playing track and what follows it", async () => {
    queueAt(2, tracks, [tracks[0], tracks[1]]);
    await open();
    expect(titles("history")).toEqual(["Track 0", "Track 1"]);
    expect(titles("now-playing")).toEqual(["Track 2"]);
    expect(titles("up-next")).toEqual(["Track 3", "Track 4", "Track 5", "Track 6", "Track 7"]);
    expect(rows("up-next").map((r) => r.dataset.queueIndex)).toEqual(["3", "4", "5", "6", "7"]);
    expect(rows("now-playing")[0].textContent).toContain("Artist 2 \u00b7 Album 2");
    expect(rows("now-playing")[0].querySelector(".eq-bars")?.getAttribute("data-paused")).toBe("false");
    const upNext = rows("up-next");
    expect(upNext[0].textContent).toContain("Unknown");
    expect(upNext[0].textContent).toContain("1:03");
    expect(upNext[3].textContent).toContain("--:--");
    // The artist line shows whole on hover, where the row cuts it short.
    const artistLine = (row: HTMLElement) => row.querySelector<HTMLElement>(".flex-col > span + span")!.title;
    expect([rows("now-playing")[0], upNext[0]].map(artistLine)).toEqual(["Artist 2 \u00b7 Album 2", "Unknown"]);
  });

  it("with nothing played from the queue yet, lists every queued track as to come", async () => {
    core.tracks = tracks.slice(0, 3);
    await open();
    expect(screen.getByTestId("queue-summary").textContent).toBe("3 tracks");
    expect(screen.queryByText("Now Playing")).toBeNull();
    expect(titles("up-next")).toEqual(["Track 0", "Track 1", "Track 2"]);
    expect(rows("up-next").map((r) => r.dataset.queueIndex)).toEqual(["0", "1", "2"]);
  });

  it("under shuffle lists the tracks to come in the order Next plays them, step by step", async () => {
    core.tracks = [...tracks];
    core.shuffle = true;
    core.order = [4, 6, 0, 2, 7, 1, 3, 5];
    await open();
    for (let step = 0; step < tracks.length; step++) {
      const shown = rows("up-next").map((r) => Number(r.dataset.queueIndex));
      expect(shown).toEqual(core.order.slice(step));
      await act(() => usePlayerStore.getState().playNext());
      await act(flush);
      expect(titles("now-playing")).toEqual([tracks[shown[0]].title]);
    }
    expect(rows("up-next")).toEqual([]);
    expect(titles("history")).toEqual(core.order.slice(0, -1).map((i) => tracks[i].title));
  });
});

describe("row actions", () => {
  beforeEach(() => queueAt(2, tracks, [tracks[0]]));

  it("a double-click jumps to the row's queue index", async () => {
    await open();
    fireEvent.doubleClick(rows("up-next")[2]);
    await act(flush);
    expect(bridge.callsOf("jump_to_in_queue")).toEqual([{ index: 5 }]);
    expect(titles("now-playing")).toEqual(["Track 5"]);
  });

  it("numbers the rows in display order after every change, and a hovered row takes the focus", async () => {
    const places = () => [...document.querySelectorAll("[data-kbd-idx]")].map((e) => e.getAttribute("data-kbd-idx"));
    await open();
    expect(places()).toEqual(["0", "1", "2", "3", "4", "5", "6"]);
    await act(() => usePlayerStore.getState().jumpToInQueue(5));
    expect(titles("history")).toEqual(["Track 0", "Track 2"]);
    expect(places()).toEqual(["0", "1", "2", "3", "4"]);
    fireEvent.mouseEnter(rows("up-next")[1]);
    expect(rows("up-next")[1].dataset.focused).toBe("true");
    key("Enter");
    await act(flush);
    expect(bridge.callsOf("jump_to_in_queue").at(-1)).toEqual({ index: 7 });
  });

  it("history and playing rows do nothing on a double-click", async () => {
    await open();
    fireEvent.doubleClick(rows("history")[0]);
    fireEvent.doubleClick(rows("now-playing")[0]);
    await act(flush);
    expect(sent()).toEqual(["get_queue"]);
  });

  it("the remove button removes that index only, without jumping", async () => {
    await open();
    const remove = rows("up-next")[1].querySelector<HTMLElement>("[title='Remove from queue']")!;
    fireEvent.click(remove);
    fireEvent.doubleClick(remove);
    await act(flush);
    expect(sent()).toEqual(["get_queue", "remove_from_queue", "get_queue"]);
    expect(bridge.callsOf("remove_from_queue")).toEqual([{ index: 4 }]);
    expect(titles("up-next")).toEqual(["Track 3", "Track 5", "Track 6", "Track 7"]);
  });

  it("a row's stars rate that row's track", async () => {
    await open();
    fireEvent.click(rows("up-next")[0].querySelector("[data-star='3']")!);
    fireEvent.click(rows("history")[0].querySelector("[data-star='5']")!);
    await act(flush);
    expect(bridge.callsOf("set_rating")).toEqual([
      { id: "q3", rating: 3 },
      { id: "q0", rating: 5 },
    ]);
  });

  it.each([
    ["a history row", 1, []],
    ["the playing row", 2, []],
    ["the second up-next row", 4, [{ index: 4 }]],
  ])("j to %s and Enter jumps %j", async (_name, presses, jumps) => {
    await open();
    for (let i = 0; i < presses; i++) key("j");
    const focused = document.querySelector("[data-focused=true]");
    expect(focused).toBe(document.querySelectorAll("[data-kbd-idx]")[presses - 1]);
    key("Enter");
    await act(flush);
    expect(bridge.callsOf("jump_to_in_queue")).toEqual(jumps);
  });
});

describe("dragging", () => {
  it.each([
    [5, 3, [5, 3]],
    [3, 7, [3, 7]],
    [4, 4, null],
    [4, null, null],
  ])("a drag from %s onto %s moves %j", (from, over, move) => {
    expect(dragMove(from, over)).toEqual(move);
  });

  it("the rows are sorted by their queue index, and a drop moves the queue and redraws it", async () => {
    queueAt(2);
    await open();
    expect(dnd?.collisionDetection?.name).toBe("closestCenter");
    await act(async () => {
      dnd!.onDragEnd!({ active: { id: 5 }, over: { id: 3 } } as never);
      await flush();
    });
    expect(bridge.callsOf("move_in_queue")).toEqual([{ from: 5, to: 3 }]);
    expect(titles("up-next")).toEqual(["Track 5", "Track 3", "Track 4", "Track 6", "Track 7"]);
    await act(async () => {
      dnd!.onDragEnd!({ active: { id: 4 }, over: null } as never);
      dnd!.onDragEnd!({ active: { id: 4 }, over: { id: 4 } } as never);
      await flush();
    });
    expect(bridge.callsOf("move_in_queue")).toHaveLength(1);
  });
});

describe("keyboard moves", () => {
  it.each([" ", "Enter"])("%j on a drag handle reaches neither the page's keys nor the list's", async (k) => {
    queueAt(2);
    await open();
    const seen: string[] = [];
    const onWindow = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", onWindow);
    const handle = rows("up-next")[0].querySelector<HTMLElement>("[data-drag-handle]")!;
    handle.focus();
    fireEvent.keyDown(handle, { key: k, code: k === " " ? "Space" : "Enter" });
    window.removeEventListener("keydown", onWindow);
    expect(seen).toEqual([]);
  });
});

describe("centring the playing row", () => {
  // jsdom lays nothing out: the playing row sits 500 px down, 40 px high, in a 300 px area.
  const scrolls = new WeakMap<Element, number>();
  beforeEach(() => {
    const proto = HTMLElement.prototype;
    vi.spyOn(proto, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.row === "now-playing" ? 500 : 0;
    });
    vi.spyOn(proto, "offsetHeight", "get").mockReturnValue(40);
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(300);
    vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
      return scrolls.get(this) ?? 0;
    });
    vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, v: number) {
      scrolls.set(this, v);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it("centres when the list opens and at the first list change after each change of position", async () => {
    queueAt(2);
    await open();
    const area = document.querySelector("[data-row=now-playing]")!.closest(".overflow-y-auto")!;
    const scrolled = () => area.scrollTop;
    const change = async (state: Partial<PlayerState>) => {
      area.scrollTop = 0;
      await act(async () => usePlayerStore.setState(state));
    };
    const centre = 500 - 150 + 20;
    expect(scrolled()).toBe(centre);

    const more = [...tracks, song("extra")];
    await change({ queue: more });
    expect(scrolled()).toBe(centre);
    await change({ queue: [...more, song("extra2")] });
    expect(scrolled()).toBe(0);

    // A new position clears the mark after this render's (skipped) centring; the next change centres.
    await change({ queueIndex: 3, currentTrack: tracks[3] });
    expect(scrolled()).toBe(0);
    await change({ history: [tracks[2]] });
    expect(scrolled()).toBe(centre);
    await change({ history: [tracks[2], tracks[1]] });
    expect(scrolled()).toBe(0);
  });
});
