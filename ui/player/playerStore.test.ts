import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavStore } from "../base/navStore";
import { useRatingsStore } from "../base/ratingsStore";
import { useNoticeStore } from "../base/notices";
import type { Song } from "../base/types";
import { flush, installBridge, type FakeBridge, type Handler } from "../testing/bridge";
import { discography, fakePlayer, song, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { CLOCK_RUN_ON_MS, STEP_HOLD_OFF_MS, shownElapsed, usePlayerStore } from "./playerStore";

const store = () => usePlayerStore.getState();
const ids = (tracks: Song[]) => tracks.map((t) => t.id);

/** A command answer that the test releases by hand. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let core: FakePlayer;
let bridge: FakeBridge;
let errors: ReturnType<typeof vi.spyOn>;

function install(overrides: Record<string, Handler> = {}) {
  bridge = installBridge({ ...core.handlers, ...overrides });
}

/** The commands sent so far, in order. */
const sent = () => bridge.calls.map((c) => c.cmd);
const reported = () => ({ scrobble: bridge.callsOf("scrobble"), record_play: bridge.callsOf("record_play") });

async function poll() {
  await store().refreshState();
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2024-05-01T12:00:00Z"));
  resetFrameStores();
  core = fakePlayer();
  install();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
});

describe("starting plays", () => {
  const album = [song("a1", { album_id: "al", artist_id: "ar" }), song("a2", { duration: null }), song("a3")];

  it.each([
    ["past the end", 3],
    ["negative", -1],
    ["fractional", 0.5],
  ])("an index %s does nothing and sends nothing", async (_name, index) => {
    await store().playTrackInContext(album, index);
    expect(bridge.calls).toEqual([]);
    expect(store().currentTrack).toBeNull();
  });

  it("shows the chosen track at once, replaces the queue, then fetches the queue", async () => {
    usePlayerStore.setState({ history: [song("old")] });
    const start = deferred();
    install({ play_track_in_context: () => start.promise });
    const play = store().playTrackInContext(album, 1);
    expect(store()).toMatchObject({
      isPlaying: true,
      currentTrack: album[1],
      elapsedSecs: 0,
      durationSecs: null,
      queue: album,
      queueIndex: 1,
      history: [],
      queueSource: {},
      _skipRefreshUntil: Infinity,
    });
    core.handlers.play_track_in_context({ tracks: album, index: 1 });
    start.resolve(null);
    await play;
    await flush();
    expect(store()._skipRefreshUntil).toBe(0);
    expect(bridge.callsOf("play_track_in_context")).toEqual([{ tracks: album, index: 1 }]);
    expect(bridge.callsOf("get_queue")).toHaveLength(1);
  });

  it("takes the queue's source from the chosen track", async () => {
    await store().playTrackInContext(album, 0);
    expect(store().queueSource).toEqual({ artistId: "ar", albumId: "al" });
  });

  it("plays one track without touching the queue, the history or the source", async () => {
    await store().playTrackInContext(album, 0);
    usePlayerStore.setState({ history: [song("h")] });
    const before = store();
    await store().playTrack(song("single", { duration: 99 }));
    await flush();
    expect(store()).toMatchObject({ currentTrack: { id: "single" }, durationSecs: 99, isPlaying: true, _skipRefreshUntil: 0 });
    expect([store().queue, store().queueIndex, store().history, store().queueSource]).toEqual([
      before.queue,
      before.queueIndex,
      before.history,
      before.queueSource,
    ]);
    expect(bridge.callsOf("play_track")).toEqual([{ track: song("single", { duration: 99 }) }]);
  });

  it.each([
    ["playTrack", () => store().playTrack(album[0]), "play_track"],
    ["playTrackInContext", () => store().playTrackInContext(album, 0), "play_track_in_context"],
  ])("%s: a failed start reverts the shown track and logs it", async (_name, act, cmd) => {
    usePlayerStore.setState({ history: [song("h")] });
    install({
      [cmd]: () => {
        throw "Not connected";
      },
    });
    await act();
    await flush();
    expect(store()).toMatchObject({ isPlaying: false, currentTrack: null, _skipRefreshUntil: 0 });
    expect(errors).toHaveBeenCalledWith("Play error:", "Not connected");
    expect(bridge.callsOf("get_queue")).toEqual([]);
    if (cmd === "play_track_in_context") {
      // The queue shown stays as the start set it.
      expect([ids(store().queue), store().queueIndex, store().history, store().queueSource]).toEqual([
        ["a1", "a2", "a3"],
        0,
        [],
        { artistId: "ar", albumId: "al" },
      ]);
    }
  });

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("an older play that %s after a newer one started leaves the newer one's state alone", async (_name, ok) => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    install({ play_track_in_context: () => answers.shift()!.promise });
    const one = store().playTrackInContext(album, 0);
    const two = store().playTrackInContext([song("b1"), song("b2")], 1);
    if (ok) first.resolve(null);
    else first.reject("Stream error");
    await one;
    await flush();
    expect(store()).toMatchObject({ isPlaying: true, currentTrack: { id: "b2" }, _skipRefreshUntil: Infinity });
    // A successful older play still refreshes the queue.
    expect(bridge.callsOf("get_queue")).toHaveLength(ok ? 1 : 0);

    second.reject("Stream error");
    await two;
    expect(store()).toMatchObject({ isPlaying: false, currentTrack: null, _skipRefreshUntil: 0 });
  });

  it("leaves recording and reporting the plays to the core, whoever starts them", async () => {
    const [first] = discography(core, "ar", [2, 1]);
    await store().playTrackInContext(first.song!, 0);
    await store().playTrack(song("single"));
    await store().playNext();
    await store().playPrevious();
    await store().jumpToInQueue(1);
    core.finish();
    await poll();
    await flush();
    expect(store().currentTrack?.id).toBe("ar-B1");
    expect(reported()).toEqual({ scrobble: [], record_play: [] });
  });

  it("tells two plays apart even when they start within the same millisecond", async () => {
    const first = deferred();
    install({ play_track: () => first.promise });
    const one = store().playTrack(song("x"));
    install();
    await store().playTrack(song("y"));
    expect(store()._skipRefreshUntil).toBe(0);
    usePlayerStore.setState({ _skipRefreshUntil: 5 });
    first.reject("late failure");
    await one;
    expect(store()).toMatchObject({ currentTrack: { id: "y" }, isPlaying: true, _skipRefreshUntil: 5 });
  });
});

describe("Play with nothing loaded", () => {
  it("starts a queue built while idle at its first track, and Next plays the second", async () => {
    await store().addToQueue(song("a"));
    await store().insertNextInQueue(song("b"));
    expect([ids(store().queue), store().queueIndex, store().upNext]).toEqual([["b", "a"], null, [0, 1]]);
    await store().resume();
    expect(store()).toMatchObject({ isPlaying: true, currentTrack: { id: "b" }, queueIndex: 0, upNext: [1] });
    await store().playNext();
    expect(store()).toMatchObject({ isPlaying: true, currentTrack: { id: "a" }, queueIndex: 1, upNext: [] });
    expect(ids(store().history)).toEqual(["b"]);
    expect(sent()).toEqual([
      "add_to_queue", "get_queue", "insert_next_in_queue", "get_queue", "play_next", "get_queue", "play_next", "get_queue",
    ]);
  });

  it("starts the queue again at its row after a stop", async () => {
    await store().playTrackInContext([song("a"), song("b"), song("c")], 1);
    await store().stop();
    bridge.calls.length = 0;
    await store().resume();
    expect(sent()).toEqual(["jump_to_in_queue", "get_queue"]);
    expect(bridge.callsOf("jump_to_in_queue")).toEqual([{ index: 1 }]);
    expect(store()).toMatchObject({ isPlaying: true, currentTrack: { id: "b" } });
  });

  it("with no queue either, asks the core and does not show a play that is not there", async () => {
    await store().resume();
    expect(sent()).toEqual(["resume"]);
    expect(store().isPlaying).toBe(false);
  });
});

describe("the poll", () => {
  const playing = song("p1", { title: "Core title", album: "Core album", cover_art: null, user_rating: 4 });

  beforeEach(() => {
    core.tracks = [playing];
    core.index = 0;
    core.current = playing;
    core.playing = true;
    core.elapsed = 12.5;
    core.volume = 0.3;
    core.shuffle = true;
    core.repeat = "all";
  });

  it("takes the core's state and keeps the fields the core's track lacks, also for another track", async () => {
    usePlayerStore.setState({ currentTrack: song("shown", { cover_art: "cv-1", genre: "Jazz", album: "Shown album" }) });
    await poll();
    expect(store()).toMatchObject({
      isPlaying: true,
      elapsedSecs: 12.5,
      durationSecs: 200,
      volume: 0.3,
      shuffle: true,
      repeat: "all",
      currentTrack: { id: "p1", title: "Core title", album: "Core album", cover_art: "cv-1", genre: "Jazz", user_rating: 4 },
    });
  });

  it("keeps the shown track object while the core's track adds nothing new", async () => {
    await poll();
    const shown = store().currentTrack;
    await poll();
    expect(store().currentTrack).toBe(shown);
    core.current = { ...playing, user_rating: 5 };
    await poll();
    expect(store().currentTrack).not.toBe(shown);
    expect(store().currentTrack?.user_rating).toBe(5);
  });

  it("fetches the queue when the playing track changes, not while it stays", async () => {
    await poll();
    expect(bridge.callsOf("get_queue")).toHaveLength(1);
    expect(ids(store().queue)).toEqual(["p1"]);
    await poll();
    expect(bridge.callsOf("get_queue")).toHaveLength(1);
  });

  it("shows nothing loaded when the core has none (a stop from the desktop), and Play starts the queue's track again", async () => {
    await poll();
    core.handlers.stop({});
    await poll();
    expect(store()).toMatchObject({ currentTrack: null, isPlaying: false, elapsedSecs: 0, durationSecs: null, finished: false });
    await store().resume();
    expect(bridge.callsOf("jump_to_in_queue")).toEqual([{ index: 0 }]);
    expect(store()).toMatchObject({ currentTrack: { id: "p1" }, isPlaying: true, elapsedSecs: 0 });
    expect(core).toMatchObject({ playing: true, elapsed: 0 });
  });

  it.each([
    ["pause", () => store().pause(), false],
    ["resume", () => store().resume(), true],
  ])("%s shows at once and holds off the poll for 2 s", async (_name, act, shown) => {
    usePlayerStore.setState({ currentTrack: playing });
    await act();
    expect(store().isPlaying).toBe(shown);
    // From here on the core tells otherwise.
    core.playing = !shown;
    vi.advanceTimersByTime(1999);
    await poll();
    expect(store()).toMatchObject({ isPlaying: shown, volume: 0.3, repeat: "all" });
    vi.advanceTimersByTime(1);
    await poll();
    expect(store().isPlaying).toBe(!shown);
  });

  it("does not undo a pause made while its answer was on its way", async () => {
    const answer = deferred();
    install({ get_playback_state: () => answer.promise });
    const polling = store().refreshState();
    await store().pause();
    answer.resolve(core.handlers.get_playback_state({}));
    await polling;
    expect(store().isPlaying).toBe(false);
  });

  it("ignores a failed poll", async () => {
    usePlayerStore.setState({ currentTrack: song("shown"), isPlaying: true, elapsedSecs: 3 });
    install({
      get_playback_state: () => {
        throw "Not connected";
      },
    });
    await poll();
    expect(store()).toMatchObject({ currentTrack: { id: "shown" }, isPlaying: true, elapsedSecs: 3 });
    expect(errors).not.toHaveBeenCalled();
  });

  it("runs the shown clock on at the pace of the core's, and stands still while the core's does", async () => {
    await poll();
    const shown = () => shownElapsed(store(), Date.now());
    vi.advanceTimersByTime(500);
    expect(shown()).toBe(13);
    // The core's clock moved half as far as the time: the audio comes slower than it plays.
    vi.advanceTimersByTime(500);
    core.elapsed = 13;
    await poll();
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(13.5);
    core.elapsed = 13.5;
    await poll();
    // The download stalls: the core's clock stands, and so does the shown one.
    vi.advanceTimersByTime(1000);
    await poll();
    vi.advanceTimersByTime(900);
    expect(shown()).toBe(13.5);
    // Back to normal.
    vi.advanceTimersByTime(100);
    core.elapsed = 14.5;
    await poll();
    vi.advanceTimersByTime(700);
    expect(shown()).toBe(15.2);
    // Without answers (the page held still) the shown clock runs on for one missed answer at most.
    vi.advanceTimersByTime(60_000);
    expect(shown()).toBe(14.5 + CLOCK_RUN_ON_MS / 1000);
  });

  it("holds the shown play while its start is under way", async () => {
    const start = deferred();
    install({ play_track: () => start.promise });
    void store().playTrack(song("new"));
    vi.advanceTimersByTime(60_000);
    await poll();
    expect(store()).toMatchObject({ currentTrack: { id: "new" }, elapsedSecs: 0 });
  });
});

describe("pause, resume, stop and the small actions", () => {
  it.each([
    ["pause", () => store().pause()],
    ["resume", () => store().resume()],
    ["stop", () => store().stop()],
    ["seek", () => store().seek(3)],
    ["set_volume", () => store().setVolume(0.5)],
    ["toggle_shuffle", () => store().toggleShuffle()],
    ["toggle_repeat", () => store().toggleRepeat()],
    ["jump_to_in_queue", () => store().jumpToInQueue(1)],
  ])("%s rejects with the core's text", async (cmd, act) => {
    install({
      [cmd]: () => {
        throw "Seek error: out of range";
      },
    });
    await expect(act()).rejects.toBe("Seek error: out of range");
  });

  it("stores the volume only once the core took it", async () => {
    install({
      set_volume: () => {
        throw "boom";
      },
    });
    await store().setVolume(0.2).catch(() => {});
    expect(store().volume).toBe(0.8);
    install();
    await store().setVolume(0.2);
    expect(store().volume).toBe(0.2);
  });

  it("shows a seek's position before the core answers", async () => {
    const answer = deferred();
    install({ seek: () => answer.promise });
    const seeking = store().seek(42.5);
    expect(store().elapsedSecs).toBe(42.5);
    answer.resolve(null);
    await seeking;
    expect(bridge.callsOf("seek")).toEqual([{ positionSecs: 42.5 }]);
  });

  it("stop clears the shown track after the core stopped, and holds off the poll", async () => {
    await store().playTrackInContext([song("a"), song("b")], 0);
    await store().stop();
    expect(store()).toMatchObject({ isPlaying: false, currentTrack: null, elapsedSecs: 0, queueIndex: 0 });
    expect(store()._skipRefreshUntil).toBe(Date.now() + 2000);
  });

  it("the toggles store the core's answer and fetch the tracks to come, which they change", async () => {
    await store().toggleShuffle();
    await store().toggleRepeat();
    await store().toggleRepeat();
    expect([store().shuffle, store().repeat]).toEqual([true, "one"]);
    expect(sent()).toEqual(["toggle_shuffle", "get_queue", "toggle_repeat", "get_queue", "toggle_repeat", "get_queue"]);
  });
});

describe("queue edits", () => {
  beforeEach(async () => {
    await store().playTrackInContext([song("a"), song("b"), song("c")], 0);
    await flush();
    bridge.calls.length = 0;
  });

  it.each([
    ["addToQueue", () => store().addToQueue(song("d")), "add_to_queue", ["a", "b", "c", "d"]],
    ["insertNextInQueue", () => store().insertNextInQueue(song("d")), "insert_next_in_queue", ["a", "d", "b", "c"]],
    ["removeFromQueue", () => store().removeFromQueue(1), "remove_from_queue", ["a", "c"]],
    ["moveInQueue", () => store().moveInQueue(2, 1), "move_in_queue", ["a", "c", "b"]],
  ])("%s edits the core's queue and shows it refetched", async (_name, act, cmd, after) => {
    await act();
    expect(sent()).toEqual([cmd, "get_queue"]);
    expect(ids(store().queue)).toEqual(after);
  });

  it.each([
    ["addToQueue", () => store().addToQueue(song("d")), "add_to_queue"],
    ["removeFromQueue", () => store().removeFromQueue(1), "remove_from_queue"],
    ["moveInQueue", () => store().moveInQueue(2, 1), "move_in_queue"],
  ])("a failed %s rejects and does not refetch", async (_name, act, cmd) => {
    install({
      [cmd]: () => {
        throw "invalid argument";
      },
    });
    await expect(act()).rejects.toBe("invalid argument");
    expect(sent()).toEqual([cmd]);
  });

  it("a refetch keeps the shown objects of unchanged tracks, and the shown list when nothing changed", async () => {
    const shown = store().queue;
    await store().refreshQueue();
    expect(store().queue).toBe(shown);
    await store().moveInQueue(2, 0);
    expect(store().queue.map((t) => shown.indexOf(t))).toEqual([2, 0, 1]);
    core.tracks[1] = { ...core.tracks[1], user_rating: 3 };
    await store().refreshQueue();
    expect(store().queue.map((t) => shown.indexOf(t))).toEqual([2, -1, 1]);
    expect(store().queue[1].user_rating).toBe(3);
  });

  it("clearing empties the queue without a refetch and keeps the history", async () => {
    usePlayerStore.setState({ history: [song("h")] });
    await store().clearQueue();
    expect(sent()).toEqual(["clear_queue"]);
    expect([store().queue, store().queueIndex, ids(store().history)]).toEqual([[], null, ["h"]]);
  });

  it("a failed refetch changes nothing and logs nothing", async () => {
    install({
      get_queue: () => {
        throw "Not connected";
      },
    });
    await store().refreshQueue();
    expect(ids(store().queue)).toEqual(["a", "b", "c"]);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("stepping through the queue", () => {
  beforeEach(async () => {
    await store().playTrackInContext([song("a"), song("b"), song("c")], 0);
    await flush();
    bridge.calls.length = 0;
  });

  it("the end of a track starts the next one, which joins the history", async () => {
    core.finish();
    await poll();
    expect(sent()).toEqual(["get_playback_state", "play_next", "get_queue"]);
    expect(store()).toMatchObject({ isPlaying: true, currentTrack: { id: "b" }, elapsedSecs: 0, queueIndex: 1, _skipRefreshUntil: 0 });
    expect(ids(store().history)).toEqual(["a"]);
  });

  it.each([
    ["the page shows it paused", { isPlaying: false }],
    ["a hold-off is running", { _skipRefreshUntil: Date.now() + 500 }],
    ["a step is under way", { _advancing: true }],
  ])("a finished track is not advanced while %s", async (_name, state) => {
    usePlayerStore.setState(state);
    core.finish();
    await poll();
    expect(sent()).toEqual(["get_playback_state"]);
  });

  it("a second step while one runs does nothing", async () => {
    const next = deferred<Song | null>();
    install({ play_next: () => next.promise });
    const one = store().playNext();
    await store().playNext();
    core.finish();
    await poll();
    expect(bridge.callsOf("play_next")).toHaveLength(1);
    expect(store()._skipRefreshUntil).toBe(Date.now() + 10000);
    next.resolve(core.handlers.play_next({}) as Song);
    await one;
    expect(store()).toMatchObject({ _advancing: false, currentTrack: { id: "b" } });
  });

  it("a failed step rejects, keeps the 10 s hold-off and lets the next step run", async () => {
    install({
      play_next: () => {
        throw "Not connected";
      },
    });
    await expect(store().playNext()).rejects.toBe("Not connected");
    expect(store()).toMatchObject({ _advancing: false, currentTrack: { id: "a" }, _skipRefreshUntil: Date.now() + 10000 });
  });

  it("previous drops the last history entry, also when the core replays the first track", async () => {
    await store().playNext();
    await store().playNext();
    expect(ids(store().history)).toEqual(["a", "b"]);
    await store().playPrevious();
    expect([store().currentTrack?.id, ids(store().history)]).toEqual(["b", ["a"]]);
    await store().playPrevious();
    await store().playPrevious();
    expect([store().currentTrack?.id, ids(store().history), store()._skipRefreshUntil]).toEqual(["a", [], 0]);
  });

  it.each([
    ["answers nothing", () => null],
    [
      "fails",
      () => {
        throw "Not connected";
      },
    ],
  ])("previous that %s only ends the hold-off", async (_name, answer) => {
    install({ play_previous: answer });
    await store().playPrevious();
    expect(store()).toMatchObject({ currentTrack: { id: "a" }, _skipRefreshUntil: 0 });
  });

  it("a jump starts the entry, appends the track before it to the history, and sets no hold-off", async () => {
    await store().jumpToInQueue(2);
    expect(store()).toMatchObject({ currentTrack: { id: "c" }, queueIndex: 2, _skipRefreshUntil: 0 });
    expect(ids(store().history)).toEqual(["a"]);
    await store().jumpToInQueue(7);
    expect([store().currentTrack?.id, ids(store().history)]).toEqual(["c", ["a"]]);
  });
});

describe("the end of the queue", () => {
  const startFrom = async (albumTracks: Song[], index = 0) => {
    await store().playTrackInContext(albumTracks, index);
    await flush();
  };
  const toEnd = async () => {
    for (let guard = 0; guard < 10 && core.index! < core.tracks.length - 1; guard++) await store().playNext();
  };

  it("goes on with the artist's following albums, each from its first track", async () => {
    const [a, b, c] = discography(core, "ar", [2, 3, 1]);
    await startFrom(a.song!);
    await toEnd();
    core.finish();
    await poll();
    expect(store()).toMatchObject({
      isPlaying: true,
      currentTrack: { id: "ar-B1" },
      queueIndex: 0,
      queueSource: { artistId: "ar", albumId: "ar-B" },
      _skipRefreshUntil: 0,
    });
    expect(ids(store().queue)).toEqual(ids(b.song!));
    expect(ids(store().history)).toEqual(["ar-A1", "ar-A2"]);
    expect(bridge.callsOf("get_artist")).toEqual([{ id: "ar" }]);
    expect(bridge.callsOf("get_album")).toEqual([{ id: "ar-B" }]);
    expect(bridge.callsOf("play_track_in_context").at(-1)).toEqual({ tracks: b.song, index: 0 });

    await toEnd();
    core.finish();
    await poll();
    expect([store().currentTrack?.id, store().queueSource]).toEqual([c.song![0].id, { artistId: "ar", albumId: "ar-C" }]);
  });

  it("after the user cleared the queue, nothing starts when the playing track ends", async () => {
    discography(core, "ar", [2, 3]);
    await startFrom(core.albums["ar-A"].song!, 1);
    await store().clearQueue();
    core.finish();
    await poll();
    await flush();
    expect(store()).toMatchObject({ currentTrack: { id: "ar-A2" }, queue: [], queueSource: null });
    expect(bridge.callsOf("get_artist")).toEqual([]);
    expect(bridge.callsOf("play_track_in_context")).toHaveLength(1);
  });

  it("a single track played on its own continues from the old queue's source", async () => {
    const [a] = discography(core, "ar", [1, 1]);
    await startFrom(a.song!);
    await store().playTrack(song("single"));
    core.finish();
    await poll();
    expect(store().currentTrack?.id).toBe("ar-B1");
  });

  it.each([
    ["the album is the artist's last", (p: FakePlayer) => discography(p, "ar", [1, 1])[1].song!, ["get_artist"]],
    [
      "the album is not among the artist's albums",
      (p: FakePlayer) => {
        discography(p, "ar", [1, 1]);
        return [song("x1", { artist_id: "ar", album_id: "elsewhere" })];
      },
      ["get_artist"],
    ],
    [
      "the following album has no tracks",
      (p: FakePlayer) => {
        const [a] = discography(p, "ar", [1, 0]);
        return a.song!;
      },
      ["get_artist", "get_album"],
    ],
    ["the queue came from a track without an album", () => [song("x1", { artist_id: "ar" })], []],
    ["the queue came from a track without an artist", () => [song("x1", { album_id: "al" })], []],
  ])("nothing plays when %s", async (_name, setup, asked) => {
    await startFrom(setup(core));
    bridge.calls.length = 0;
    const shown = store().currentTrack;
    core.finish();
    await poll();
    expect(sent()).toEqual(["get_playback_state", "play_next", ...asked]);
    expect(store()).toMatchObject({ currentTrack: shown, isPlaying: false, _skipRefreshUntil: 0, _advancing: false });
    expect(errors).not.toHaveBeenCalled();
  });

  /** The last track of an artist's only album, played to its end with nothing to follow. */
  const endOfTheLine = async () => {
    const [a] = discography(core, "ar", [2]);
    await startFrom(a.song!, 1);
    core.finish();
    await poll();
    return a.song!;
  };
  const polls = async (seconds: number) => {
    for (let second = 0; second < seconds; second++) {
      vi.advanceTimersByTime(1000);
      await poll();
    }
  };

  it.each([
    ["reports it stopped at its end", () => {}],
    // The flags of one answer are read a moment apart, so one answer may still say playing.
    ["still reports it playing", () => (core.playing = true)],
  ])("settles when nothing follows and the core %s", async (_name, coreAfter) => {
    const tracks = await endOfTheLine();
    expect(sent().slice(-2)).toEqual(["play_next", "get_artist"]);
    coreAfter();
    bridge.calls.length = 0;
    await polls(12);
    expect(new Set(sent())).toEqual(new Set(["get_playback_state"]));
    expect(store()).toMatchObject({ currentTrack: { id: tracks[1].id }, isPlaying: false, finished: true, _advancing: false });
  });

  it("stands at the end of the track, and Play, Next and Previous act on it as the buttons say", async () => {
    const tracks = await endOfTheLine();
    await polls(3);
    expect(store()).toMatchObject({ elapsedSecs: 200, durationSecs: 200 });

    // Play starts the finished track again, as a new play.
    bridge.calls.length = 0;
    await store().resume();
    await flush();
    expect(sent()).toEqual(["play_track"]);
    expect(bridge.callsOf("play_track")).toEqual([{ track: store().currentTrack }]);
    expect(store()).toMatchObject({ currentTrack: { id: tracks[1].id }, isPlaying: true, finished: false, elapsedSecs: 0 });
    await polls(2);
    expect(store().isPlaying).toBe(true);

    // At its end again the page steps once and settles; Next asks once more and settles.
    core.finish();
    bridge.calls.length = 0;
    await polls(3);
    expect(sent().filter((c) => c !== "get_playback_state")).toEqual(["play_next", "get_artist"]);
    bridge.calls.length = 0;
    await store().playNext();
    await polls(3);
    expect(sent().filter((c) => c !== "get_playback_state")).toEqual(["play_next", "get_artist"]);
    expect(store()).toMatchObject({ isPlaying: false, finished: true });

    // Previous plays the track before it.
    await store().playPrevious();
    expect(store()).toMatchObject({ currentTrack: { id: tracks[0].id }, isPlaying: true, finished: false });
  });

  it("a seek on the finished track starts it again at the chosen place", async () => {
    const tracks = await endOfTheLine();
    bridge.calls.length = 0;
    await store().seek(50);
    await flush();
    expect(sent()).toEqual(["play_track", "seek"]);
    expect(bridge.callsOf("seek")).toEqual([{ positionSecs: 50 }]);
    expect(store()).toMatchObject({ currentTrack: { id: tracks[1].id }, isPlaying: true, finished: false, elapsedSecs: 50 });
  });

  it.each([
    ["finished while the page was away", () => core.finish(), "b", ["play_next"]],
    ["still playing", () => {}, "a", []],
  ])("a page loaded again finds the track %s and steps on only from a finished one", async (_name, meanwhile, shown, steps) => {
    await startFrom([song("a"), song("b"), song("c")]);
    resetFrameStores();
    meanwhile();
    bridge.calls.length = 0;
    await poll();
    await flush();
    expect(sent().filter((c) => c === "play_next")).toEqual(steps);
    expect(store()).toMatchObject({ currentTrack: { id: shown }, isPlaying: true, finished: false });
    await poll();
    expect(bridge.callsOf("play_next")).toHaveLength(steps.length);
  });

  // The core keeps a track that cannot start in its place (its failed step is taken back); the
  // fake refuses before it steps, as the core then stands.
  it.each([
    ["still holds the finished track", () => {}],
    ["let go of the finished track when the start failed", () => core.handlers.stop({})],
  ])("an outage: the same track is tried again until the server answers, with the notice up all the while (the core %s)", async (_name, atFailure) => {
    await startFrom(["a", "b", "c", "d", "e", "f", "g", "h", "i"].map((id) => song(id)));
    let down = true;
    install({
      play_next: (a) => {
        if (down) {
          atFailure();
          throw "Stream error: Could not connect to server";
        }
        return core.handlers.play_next(a);
      },
    });
    core.finish();
    await poll();
    const notices = () => useNoticeStore.getState().notices.map((n) => n.text);
    const notice = ["Could not play the next track: Stream error: Could not connect to server"];
    expect(notices()).toEqual(notice);
    // A minute down: tried again after each hold-off; the bar shows that nothing plays, and the
    // notice stays.
    for (let second = 1; second <= 60; second++) {
      await polls(1);
      expect(notices()).toEqual(notice);
      expect(store()).toMatchObject({ isPlaying: false });
    }
    expect(bridge.callsOf("play_next").length).toBeGreaterThanOrEqual(6);
    expect(core.index).toBe(0);
    down = false;
    await polls(STEP_HOLD_OFF_MS / 1000 + 1);
    expect(store()).toMatchObject({ currentTrack: { id: "b" }, isPlaying: true, queueIndex: 1 });
    expect(ids(store().history)).toEqual(["a"]);
    expect(notices()).toEqual([]);
  });

  it("a track that cannot start is no longer tried once the user plays something else", async () => {
    await startFrom([song("a"), song("b"), song("c")]);
    install({
      play_next: () => {
        throw "HTTP 503 Service Unavailable";
      },
    });
    core.finish();
    await poll();
    expect(useNoticeStore.getState().notices).toHaveLength(1);
    install();
    await store().playTrack(song("x"));
    expect(useNoticeStore.getState().notices).toEqual([]);
    const tries = bridge.callsOf("play_next").length;
    await polls(30);
    expect(bridge.callsOf("play_next")).toHaveLength(tries);
    expect(store()).toMatchObject({ currentTrack: { id: "x" }, isPlaying: true });
  });

  it.each([
    ["the artist cannot be read", { get_artist: () => Promise.reject("Artist not found: ar") }, "Artist not found: ar"],
    ["the next album cannot be read", { get_album: () => Promise.reject("Query error: busy") }, "Query error: busy"],
    ["the next album does not start", { play_track_in_context: () => Promise.reject("HTTP error: 500") }, "HTTP error: 500"],
  ])("logs a failure when %s and ends the hold-off", async (_name, failing, text) => {
    const [a] = discography(core, "ar", [1, 1]);
    await startFrom(a.song!);
    install(failing as Record<string, Handler>);
    core.finish();
    await poll();
    expect(errors).toHaveBeenCalledWith("Auto-advance error:", text);
    expect(store()).toMatchObject({ _skipRefreshUntil: 0, _advancing: false, isPlaying: false });
    expect(useNoticeStore.getState().notices.map((n) => n.text)).toEqual([`Could not go on with the next album: ${text}`]);
    // The poll shows the finished track, and does not step again.
    await poll();
    await poll();
    expect(store()).toMatchObject({ isPlaying: false, finished: true });
    expect(bridge.callsOf("play_next")).toHaveLength(1);
  });
});

describe("setRating", () => {
  it("updates the current track, every copy in the queue and the history, and the shown album", async () => {
    const t = song("t", { user_rating: 1 });
    usePlayerStore.setState({ currentTrack: t, queue: [t, song("u"), t], history: [t] });
    const album = { id: "al", name: "Al", song: [t] };
    useNavStore.setState({ selectedAlbum: album, navStack: [{ ...useNavStore.getState().navStack[0], selectedAlbum: album }] });
    await store().setRating("t", 5);
    expect(store().currentTrack?.user_rating).toBe(5);
    expect(store().queue.map((s) => s.user_rating)).toEqual([5, undefined, 5]);
    expect(store().history[0].user_rating).toBe(5);
    expect(useNavStore.getState().selectedAlbum?.song?.[0].user_rating).toBe(5);
    expect(useRatingsStore.getState().last).toEqual({ id: "t", rating: 5 });
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "t", rating: 5 }]);
  });

  it("a failed save logs, rejects and changes nothing", async () => {
    const t = song("t", { user_rating: 1 });
    usePlayerStore.setState({ currentTrack: t, queue: [t] });
    install({
      set_rating: () => {
        throw "Not connected";
      },
    });
    await expect(store().setRating("t", 5)).rejects.toBe("Not connected");
    expect(errors).toHaveBeenCalledWith("Failed to save rating:", "Not connected");
    expect([store().currentTrack?.user_rating, store().queue[0].user_rating]).toEqual([1, 1]);
  });
});

describe("failures the user is told of", () => {
  const REASON = "HTTP error: connection refused";
  const notices = () => useNoticeStore.getState().notices.map((n) => n.text);

  beforeEach(async () => {
    await store().playTrackInContext([song("a"), song("b"), song("c")], 1);
    await flush();
    bridge.calls.length = 0;
  });

  it.each([
    ["play a track", () => store().playTrack(song("x")), "play_track", "Could not play"],
    ["play a list", () => store().playTrackInContext([song("x")], 0), "play_track_in_context", "Could not play"],
    ["next", () => store().playNext(), "play_next", "Could not play the next track"],
    ["previous", () => store().playPrevious(), "play_previous", "Could not play the previous track"],
    ["a queue entry", () => store().jumpToInQueue(2), "jump_to_in_queue", "Could not play"],
    ["resume", async () => {
      await store().pause();
      await store().resume();
    }, "resume", "Could not play"],
    ["pause", () => store().pause(), "pause", "Could not pause"],
    ["rate", () => store().setRating("b", 4), "set_rating", "Could not save the rating"],
    ["add to the queue", () => store().addToQueue(song("x")), "add_to_queue", "Could not add to the queue"],
    ["play next", () => store().insertNextInQueue(song("x")), "insert_next_in_queue", "Could not add to the queue"],
    ["remove from the queue", () => store().removeFromQueue(2), "remove_from_queue", "Could not remove from the queue"],
    ["move in the queue", () => store().moveInQueue(2, 0), "move_in_queue", "Could not move in the queue"],
    ["clear the queue", () => store().clearQueue(), "clear_queue", "Could not clear the queue"],
  ])("%s: a failure says so with the reason", async (_name, act, cmd, what) => {
    install({
      [cmd]: () => {
        throw REASON;
      },
    });
    await act().catch(() => {});
    await flush();
    expect(notices()).toEqual([`${what}: ${REASON}`]);
  });

  it.each([
    ["still plays the track before", () => {}, { currentTrack: { id: "b" }, isPlaying: true, finished: false }],
    ["has played the track before to its end", () => core.finish(), { currentTrack: { id: "b" }, isPlaying: false, finished: true }],
  ])("a play that fails shows at once what the core does, when it %s", async (_name, coreState, shown) => {
    coreState();
    core.elapsed = 42;
    install({
      play_track_in_context: () => {
        throw REASON;
      },
    });
    await store().playTrackInContext([song("x"), song("y")], 0);
    await flush();
    expect(store()).toMatchObject({ ...shown, elapsedSecs: 42, _skipRefreshUntil: 0 });
    // The core's track is not stepped away from: the page saw it play.
    expect(sent()).not.toContain("play_next");
  });

  it("a pause the core refused shows the core's state at once", async () => {
    install({
      pause: () => {
        throw REASON;
      },
    });
    await store().pause().catch(() => {});
    await flush();
    expect(store()).toMatchObject({ isPlaying: true, _skipRefreshUntil: 0 });
  });
});
