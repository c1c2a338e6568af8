import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RepeatMode, Song, SyncStatus } from "../base/types";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { fakePlayer, song, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { clickFraction, formatLabel, PlayerBar } from "./PlayerBar";
import { usePlayerStore } from "./playerStore";

let core: FakePlayer;
let bridge: FakeBridge;
let syncHandler: ((payload: unknown) => void) | null;
let unlistened: number;

beforeEach(() => {
  resetFrameStores();
  core = fakePlayer();
  bridge = installBridge(core.handlers);
  syncHandler = null;
  unlistened = 0;
  window.__HALVO__!.listen = (event, handler) => {
    if (event === "sync-status") syncHandler = handler;
    return Promise.resolve(async () => {
      unlistened++;
    });
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(track: Partial<Song> | null, state: Partial<ReturnType<typeof usePlayerStore.getState>> = {}) {
  usePlayerStore.setState({ currentTrack: track ? song("t1", { title: "Blue in Green", ...track }) : null, ...state });
}

const text = (id: string) => screen.getByTestId(id).textContent;

describe("the poll", () => {
  it("asks for the playback state once a second while the bar is shown, and stops when it goes", async () => {
    vi.useFakeTimers();
    const { unmount } = render(<PlayerBar />);
    const polls = () => bridge.callsOf("get_playback_state").length;
    await act(async () => vi.advanceTimersByTime(999));
    expect(polls()).toBe(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(polls()).toBe(4);
    unmount();
    vi.advanceTimersByTime(5000);
    expect(polls()).toBe(4);
  });

  it("shows what the core plays", async () => {
    vi.useFakeTimers();
    core.current = song("c1", { title: "So What", artist: "Miles Davis", duration: 545 });
    core.playing = true;
    core.elapsed = 187.9;
    render(<PlayerBar />);
    await act(async () => {
      vi.advanceTimersByTime(1000);
      await flush();
    });
    expect(text("player-title")).toBe("So What");
    expect([text("elapsed"), text("duration")]).toEqual(["3:07", "9:05"]);
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  });
});

describe("the clock", () => {
  /** Moves the time on by whole seconds, letting the bar's poll and clock run. */
  const seconds = async (n: number) => {
    for (let i = 0; i < n; i++) {
      await act(async () => {
        vi.advanceTimersByTime(1000);
        await flush();
      });
    }
  };

  it("runs on between the core's answers, from a resume on, stops where a pause finds it, and takes each answer", async () => {
    vi.useFakeTimers();
    core.current = song("c1", { duration: 300 });
    core.elapsed = 10;
    render(<PlayerBar />);
    await seconds(1);
    expect(text("elapsed")).toBe("0:10");

    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    // The core's answers are held off for a while after the press; the clock moves anyway.
    await seconds(1);
    expect(text("elapsed")).toBe("0:11");
    core.elapsed = 12;
    await seconds(1);
    expect(text("elapsed")).toBe("0:12");

    // Each answer sets the clock, which runs on from there.
    core.elapsed = 20.5;
    await seconds(1);
    expect(text("elapsed")).toBe("0:20");
    await act(async () => vi.advanceTimersByTime(600));
    expect(text("elapsed")).toBe("0:21");

    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    core.elapsed = 21.1;
    await seconds(3);
    expect(text("elapsed")).toBe("0:21");
  });
});

describe("track area", () => {
  it("reads No track playing without a track", () => {
    render(<PlayerBar />);
    expect(screen.getByText("No track playing")).toBeTruthy();
    expect(screen.queryByTestId("format-pill")).toBeNull();
  });

  it.each([
    ["a full track", { artist: "Bill Evans", artist_id: "ar1", album: "Kind of Blue", album_id: "al1" }, "Bill Evans", "Kind of Blue", "Kind of Blue"],
    ["no artist name or album name", { artist: null, artist_id: "ar1", album: null, album_id: "al1" }, "Unknown", null, "Go to album"],
    ["no ids", { artist: "Bill Evans", artist_id: null, album: "Kind of Blue", album_id: null }, "Bill Evans", "Kind of Blue", null],
  ])("%s", (_name, fields, artist, album, coverTitle) => {
    show(fields);
    render(<PlayerBar />);
    expect(text("player-title")).toBe("Blue in Green");
    // Each name shows whole on hover, where the bar cuts it short.
    expect(screen.getByTestId("player-title").title).toBe("Blue in Green");
    const artistEl = screen.getByText(artist);
    expect(artistEl.tagName).toBe(fields.artist_id ? "BUTTON" : "DIV");
    expect(artistEl.title).toBe(artist);
    if (album) {
      const albumEl = screen.getByText(album, { selector: "button, div" });
      expect(albumEl.tagName).toBe(fields.album_id ? "BUTTON" : "DIV");
      expect(albumEl.title).toBe(album);
    }
    const coverButton = document.querySelector("button[title]:has(img), button[title]:has([data-testid=cover-placeholder])");
    expect(coverButton?.getAttribute("title") ?? null).toBe(coverTitle);
  });

  it("opens the artist and the album", async () => {
    const handlers = {
      get_artist: vi.fn(() => ({ id: "ar1", name: "Bill Evans", album: [] })),
      get_album: vi.fn(() => ({ id: "al1", name: "Kind of Blue" })),
    };
    bridge = installBridge({ ...core.handlers, ...handlers });
    show({ artist: "Bill Evans", artist_id: "ar1", album: "Kind of Blue", album_id: "al1" });
    render(<PlayerBar />);
    fireEvent.click(screen.getByText("Bill Evans"));
    fireEvent.click(document.querySelector("button:has(img), button:has([data-testid=cover-placeholder])")!);
    fireEvent.click(screen.getByText("Kind of Blue", { selector: "button" }));
    await act(flush);
    expect(bridge.callsOf("get_artist")).toEqual([{ id: "ar1" }]);
    expect(bridge.callsOf("get_album")).toEqual([{ id: "al1" }, { id: "al1" }]);
  });

  it("saves a rating through the store", async () => {
    show({ user_rating: 2 });
    render(<PlayerBar />);
    fireEvent.click(document.querySelector("[data-star='4']")!);
    await act(flush);
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "t1", rating: 4 }]);
    expect(usePlayerStore.getState().currentTrack?.user_rating).toBe(4);
  });
});

describe("transport", () => {
  it.each<[RepeatMode, boolean, boolean]>([
    ["off", false, false],
    ["all", true, false],
    ["one", true, true],
  ])("repeat %s: highlighted %s, the 1 drawn %s", (repeat, active, one) => {
    usePlayerStore.setState({ repeat });
    render(<PlayerBar />);
    const button = screen.getByTitle(`Repeat: ${repeat}`);
    expect(button.dataset.active).toBe(String(active));
    expect(button.querySelector("[data-testid=repeat-one]") !== null).toBe(one);
  });

  it("highlights shuffle while it is on", () => {
    usePlayerStore.setState({ shuffle: true });
    render(<PlayerBar />);
    expect(screen.getByTitle("Shuffle").dataset.active).toBe("true");
  });

  it.each([
    ["Play", false, "resume", false],
    ["Pause", true, "pause", false],
  ])("the %s button sends %s, also without a track, and shows no play that is not there", async (title, playing, cmd, after) => {
    usePlayerStore.setState({ isPlaying: playing });
    render(<PlayerBar />);
    fireEvent.click(screen.getByTitle(title));
    await act(flush);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([cmd]);
    expect(usePlayerStore.getState().isPlaying).toBe(after);
  });

  it.each([
    ["Shuffle", "toggle_shuffle"],
    ["Previous", "play_previous"],
    ["Next", "play_next"],
    ["Repeat: off", "toggle_repeat"],
  ])("%s sends %s", async (title, cmd) => {
    render(<PlayerBar />);
    fireEvent.click(screen.getByTitle(title));
    await act(flush);
    expect(bridge.calls[0]?.cmd).toBe(cmd);
  });
});

describe("progress line", () => {
  it.each([
    [0, 200, "0:00", "3:20", "0%"],
    [50, 200, "0:50", "3:20", "25%"],
    // The core's clock may run a little past a length given in whole seconds.
    [200.6, 200, "3:20", "3:20", "100%"],
    [250, 200, "3:20", "3:20", "100%"],
    [10, null, "0:10", "--:--", "0%"],
    [10, 0, "0:10", "--:--", "0%"],
  ])("%d s of %s: %s / %s, filled %s", (elapsed, duration, shownElapsed, shownDuration, width) => {
    usePlayerStore.setState({ elapsedSecs: elapsed, durationSecs: duration });
    render(<PlayerBar />);
    expect([text("elapsed"), text("duration")]).toEqual([shownElapsed, shownDuration]);
    expect((screen.getByTestId("progress-fill") as HTMLElement).style.width).toBe(width);
  });

  it.each([
    [150, 0.25],
    [100, 0],
    [50, 0],
    [300, 1],
    [400, 1],
  ])("a click at x=%d on a line from 100 to 300 is the fraction %d", (x, fraction) => {
    expect(clickFraction(x, 100, 200)).toBe(fraction);
  });

  it.each([
    [200, 150, [{ positionSecs: 50 }]],
    [200, 500, [{ positionSecs: 200 }]],
    [null, 150, []],
    [0, 150, []],
  ])("with a duration of %s a click at x=%d seeks %j", async (duration, x, seeks) => {
    usePlayerStore.setState({ durationSecs: duration });
    render(<PlayerBar />);
    const line = screen.getByTestId("progress-line");
    line.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 10, right: 300, bottom: 10, x: 100, y: 0, toJSON: () => ({}) });
    fireEvent.click(line, { clientX: x });
    await act(flush);
    expect(bridge.callsOf("seek")).toEqual(seeks);
  });
});

describe("volume", () => {
  it.each([
    [0, 0],
    [0.3, 1],
    [0.5, 1],
    [0.8, 2],
  ])("at %d the speaker shows %d waves", (volume, waves) => {
    usePlayerStore.setState({ volume });
    render(<PlayerBar />);
    expect(screen.queryAllByTestId("volume-wave")).toHaveLength(waves);
    expect((screen.getByLabelText("Volume") as HTMLInputElement).value).toBe(String(volume));
  });

  it("sends the slider's value as a number", async () => {
    render(<PlayerBar />);
    fireEvent.change(screen.getByLabelText("Volume"), { target: { value: "0.37" } });
    await act(flush);
    expect(bridge.callsOf("set_volume")).toEqual([{ volume: 0.37 }]);
    expect(usePlayerStore.getState().volume).toBe(0.37);
  });

  it.each([
    ["over the slider", () => screen.getByLabelText("Volume")],
    ["elsewhere", () => document.body],
  ])("gives up the focus when the pointer that moved it lets go %s", (_where, releasedOn) => {
    render(<PlayerBar />);
    const slider = screen.getByLabelText("Volume") as HTMLInputElement;
    fireEvent.pointerDown(slider);
    slider.focus();
    fireEvent.pointerUp(releasedOn());
    expect(document.activeElement).toBe(document.body);
    // Reached by the keyboard, it keeps the focus.
    slider.focus();
    fireEvent.pointerUp(document.body);
    expect(document.activeElement).toBe(slider);
  });
});

describe("sync pill", () => {
  const send = (status: SyncStatus) => act(() => syncHandler!(status));

  it("shows the reported progress with the message as tooltip, and hides when the sync ends", async () => {
    const { unmount } = render(<PlayerBar />);
    await act(flush);
    expect(screen.queryByTestId("sync-pill")).toBeNull();
    await send({ syncing: true, progress: 0.426, message: "Syncing albums of Bill Evans" });
    expect(text("sync-pill")).toBe("Syncing 43%");
    expect(screen.getByTestId("sync-pill").title).toBe("Syncing albums of Bill Evans");
    await send({ syncing: true, progress: null, message: "Starting" });
    expect(text("sync-pill")).toBe("Syncing 0%");
    await send({ syncing: false, progress: 1, message: "Done" });
    expect(screen.queryByTestId("sync-pill")).toBeNull();
    unmount();
    expect(unlistened).toBe(1);
  });

  it("a status held when the bar goes does not come back with the next bar", async () => {
    const first = render(<PlayerBar />);
    await act(flush);
    await send({ syncing: true, progress: 0.5, message: "Syncing: Bill Evans" });
    expect(text("sync-pill")).toBe("Syncing 50%");
    first.unmount();
    render(<PlayerBar />);
    await act(flush);
    expect(screen.queryByTestId("sync-pill")).toBeNull();
  });

  it("unsubscribes also when the bar goes before the subscription answered", async () => {
    let answer!: (off: () => Promise<void>) => void;
    window.__HALVO__!.listen = () => new Promise((r) => (answer = r));
    const { unmount } = render(<PlayerBar />);
    unmount();
    await act(async () => {
      answer(async () => {
        unlistened++;
      });
      await flush();
    });
    expect(unlistened).toBe(1);
  });
});

describe("format pill", () => {
  it.each<[string, Partial<Song>, string | null]>([
    ["a suffix", { suffix: "flac", content_type: "audio/mpeg" }, "FLAC"],
    ["an x- content type", { content_type: "audio/x-flac" }, "FLAC"],
    ["a plain content type", { content_type: "audio/mpeg" }, "MPEG"],
    ["a content type without slash", { content_type: "ogg" }, "OGG"],
    ["only the first x- removed", { content_type: "audio/x-x-wav" }, "X-WAV"],
    ["an empty suffix", { suffix: "", content_type: "audio/mp4" }, "MP4"],
    ["a content type ending in a slash", { content_type: "audio/" }, null],
    ["nothing", {}, null],
  ])("%s", (_name, fields, label) => {
    expect(formatLabel(song("x", fields))).toBe(label);
  });

  it.each<[string, Partial<Song>, string | null]>([
    ["label and bit rate", { suffix: "flac", bit_rate: 320 }, "FLAC320k"],
    ["label without bit rate", { content_type: "audio/mpeg", bit_rate: 0 }, "MPEG"],
    ["bit rate without label", { bit_rate: 128 }, "128k"],
    ["a bit rate given in bit/s", { suffix: "mp3", bit_rate: 128_000 }, "MP3128k"],
    ["neither", { bit_rate: 0 }, null],
  ])("shows %s", (_name, fields, shown) => {
    show(fields);
    render(<PlayerBar />);
    expect(screen.queryByTestId("format-pill")?.textContent ?? null).toBe(shown);
  });

  it.each([
    [true, "border-themed-accent", "false"],
    [false, "border-themed", "true"],
  ])("while playing is %s the border is %s and the bars rest %s", (playing, border, paused) => {
    show({ suffix: "flac" }, { isPlaying: playing });
    render(<PlayerBar />);
    const pill = screen.getByTestId("format-pill");
    expect(pill.className.split(" ")).toContain(border);
    expect(pill.querySelector(".eq-bars")?.getAttribute("data-paused")).toBe(paused);
  });
});
