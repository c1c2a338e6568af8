import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNoticeStore } from "../base/notices";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { fakePlayer, song, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { PENDING_PLAYS_KEY, PLAY_RETRY_INTERVAL_MS, pendingPlays } from "./playReports";
import { usePlayerStore } from "./playerStore";

const store = () => usePlayerStore.getState();
const REFUSAL = "Record play error: database is locked";

let core: FakePlayer;
let bridge: FakeBridge;
/** Whether the history takes plays now. */
let open: boolean;

function install() {
  bridge = installBridge({
    ...core.handlers,
    scrobble: () => null,
    record_play: () => {
      if (!open) throw REFUSAL;
      return null;
    },
  });
}

const recorded = () => bridge.callsOf("record_play").map((a) => a.trackId);
const kept = () => pendingPlays().map((p) => p.trackId);

async function play(id: string) {
  await store().playTrack(song(id));
  await flush();
}

async function pollAfter(ms: number) {
  vi.advanceTimersByTime(ms);
  await store().refreshState();
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2024-05-01T12:00:00Z"));
  localStorage.clear();
  resetFrameStores();
  core = fakePlayer();
  open = true;
  install();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("plays the history could not take", () => {
  it("are kept with their time, said so, and sent again with the next play that is recorded", async () => {
    open = false;
    await play("a");
    expect(pendingPlays()).toEqual([{ trackId: "a", at: Date.parse("2024-05-01T12:00:00Z") }]);
    expect(useNoticeStore.getState().notices.map((n) => n.text)).toEqual([`Could not record the play, will try again: ${REFUSAL}`]);
    await play("b");
    expect(kept()).toEqual(["a", "b"]);

    open = true;
    await play("c");
    expect(recorded()).toEqual(["a", "b", "c", "a", "b"]);
    expect(localStorage.getItem(PENDING_PLAYS_KEY)).toBeNull();
  });

  it("outlive a restart and go out with the poll, at most once in a while", async () => {
    open = false;
    await play("a");
    // The page loads again while the history still refuses.
    resetFrameStores();
    bridge.calls.length = 0;
    await pollAfter(0);
    expect(recorded()).toEqual(["a"]);
    await pollAfter(PLAY_RETRY_INTERVAL_MS - 1);
    expect(recorded()).toEqual(["a"]);
    open = true;
    await pollAfter(1);
    expect(recorded()).toEqual(["a", "a"]);
    expect(kept()).toEqual([]);
  });

  it("ignore a stored list that is not one", async () => {
    for (const stored of ["not json", '{"trackId":"a"}', '[{"trackId":3,"at":1},null]']) {
      localStorage.setItem(PENDING_PLAYS_KEY, stored);
      expect(pendingPlays()).toEqual([]);
    }
    await play("a");
    expect(recorded()).toEqual(["a"]);
  });
});
