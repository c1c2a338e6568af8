import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLibrarySyncStore } from "../base/librarySync";
import { useNoticeStore } from "../base/notices";
import { flush, installBridge } from "../testing/bridge";
import { fakePlayer, type FakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { usePlayerStore } from "./playerStore";

const REFUSAL = "Record play error: database is locked";

let core: FakePlayer;

const notices = () => useNoticeStore.getState().notices.map((n) => n.text);
const playsRecorded = () => useLibrarySyncStore.getState().playsRecorded;

async function poll() {
  await usePlayerStore.getState().refreshState();
  await flush();
}

beforeEach(() => {
  resetFrameStores();
  core = fakePlayer();
  installBridge(core.handlers);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the core's plays, as the poll brings them", () => {
  it("a page loaded later only notes them; after that, more recorded plays refresh the views once a poll", async () => {
    core.plays = { recorded: 7, failed: 0, lastError: null };
    await poll();
    expect(playsRecorded()).toBe(0);
    core.plays.recorded = 9;
    await poll();
    expect(playsRecorded()).toBe(1);
    await poll();
    expect(playsRecorded()).toBe(1);
  });

  it("a play the history could not take is told once, with the core's reason", async () => {
    core.plays = { recorded: 3, failed: 1, lastError: "Record play error: disk I/O error" };
    await poll();
    expect(notices()).toEqual([]);
    core.plays = { recorded: 3, failed: 2, lastError: REFUSAL };
    await poll();
    expect(notices()).toEqual([`Could not record the play, will try again: ${REFUSAL}`]);
    for (const n of useNoticeStore.getState().notices) useNoticeStore.getState().dismiss(n.id);
    await poll();
    expect(notices()).toEqual([]);
  });
});
