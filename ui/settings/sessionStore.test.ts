import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { selectLibrarySyncing, useLibrarySyncStore } from "../base/librarySync";
import { selectCanGoBack, selectCanGoForward, useNavStore } from "../base/navStore";
import { PASSWORD_SECRET, migrateLegacySecrets, readPassword, resetSecretMigrationForTests } from "../base/secrets";
import type { Song } from "../base/types";
import { useLibraryStore } from "../library/libraryStore";
import { useSelectionStore } from "../palette/selectionStore";
import { OLD_KEPT_PLAYS_KEY } from "../player/playReports";
import { usePlayerStore } from "../player/playerStore";
import { useSessionStore } from "./sessionStore";

const session = () => useSessionStore.getState();
const nav = () => useNavStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetFrameStores();
  resetSecretMigrationForTests();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("connect", () => {
  it("saves the sign-in and starts afresh on the albums view", async () => {
    const bridge = installBridge({ connect: () => null });
    nav().setView("tracks");
    useSessionStore.setState({ error: "old" });
    await session().connect("http://music.local/", "ann", "");
    await flush();
    expect(bridge.callsOf("connect")).toEqual([{ url: "http://music.local/", username: "ann", password: "" }]);
    expect(localStorage.getItem("hv_server_url")).toBe("http://music.local/");
    expect(localStorage.getItem("hv_username")).toBe("ann");
    expect(bridge.secrets.get(PASSWORD_SECRET)).toBe("");
    expect(localStorage.getItem("hv_password")).toBeNull();
    expect(session()).toMatchObject({ connected: true, error: null });
    expect(nav().navStack.map((e) => e.view)).toEqual(["albums"]);
    expect([nav().view, nav().navIndex, selectCanGoBack(nav()), selectCanGoForward(nav())]).toEqual(["albums", 0, false, false]);
    // The core walks the library a few seconds after a sign-in: the views count on it.
    expect(selectLibrarySyncing(useLibrarySyncStore.getState())).toBe(true);
  });

  it("a refusal sets the core's text and saves nothing", async () => {
    const bridge = installBridge({ connect: () => { throw "Subsonic error 40: Wrong username or password"; } });
    await session().connect("http://music.local", "ann", "nope");
    await flush();
    expect(session()).toMatchObject({ connected: false, error: "Subsonic error 40: Wrong username or password" });
    expect(nav().view).toBe("settings");
    expect(localStorage.length).toBe(0);
    expect(bridge.secrets.size).toBe(0);
    expect(selectLibrarySyncing(useLibrarySyncStore.getState())).toBe(false);
  });

  it("a refusal after an earlier sign-in keeps the store signed in", async () => {
    let ok = true;
    installBridge({ connect: () => { if (!ok) throw "HTTP 500 Internal Server Error"; return null; } });
    await session().connect("http://a", "ann", "pw");
    nav().setView("settings");
    ok = false;
    await session().connect("http://b", "ann", "pw");
    expect(session()).toMatchObject({ connected: true, error: "HTTP 500 Internal Server Error" });
    expect(nav().view).toBe("settings");
    expect(localStorage.getItem("hv_server_url")).toBe("http://a");
  });
});

describe("signing in as another account on the same page", () => {
  const song = (id: string) => ({ id, title: `Song ${id}` }) as Song;

  it("shows nothing of the first account; signing in again as the same one keeps what it shows", async () => {
    let queue = [song("a1")];
    installBridge({
      connect: () => null,
      get_queue: () => ({ tracks: queue, currentIndex: null, upNext: [0] }),
      get_playback_state: () => ({ isPlaying: false, currentTrack: null, elapsedSecs: 0, durationSecs: null, volume: 0.5, shuffle: false, repeat: "off", finished: false }),
    });
    await session().connect("http://music.local", "ann", "pw");
    usePlayerStore.setState({ currentTrack: song("a1"), isPlaying: true, queue: [song("a1")], volume: 0.5 });
    useLibraryStore.setState({ artists: [{ id: "ar-a", name: "Ann's artist" }], syncMessage: "Synced 1 artists, 1 albums, 1 tracks." });
    useSelectionStore.setState({ keyboardTarget: song("a1") });
    const syncsEnded = useLibrarySyncStore.getState().syncsEnded;

    // The same account, written with a trailing slash.
    await session().connect("http://music.local/", "ann", "pw");
    await flush();
    expect(usePlayerStore.getState().currentTrack?.id).toBe("a1");
    expect(useLibraryStore.getState().artists).toHaveLength(1);
    expect(useLibrarySyncStore.getState().syncsEnded).toBe(syncsEnded);

    queue = [song("b1"), song("b2")];
    await session().connect("http://music.local", "bob", "pw");
    await flush();
    expect(usePlayerStore.getState()).toMatchObject({ currentTrack: null, isPlaying: false, volume: 0.5 });
    expect(usePlayerStore.getState().queue.map((t) => t.id)).toEqual(["b1", "b2"]);
    expect(useLibraryStore.getState()).toMatchObject({ artists: [], syncMessage: "" });
    expect(useSelectionStore.getState().keyboardTarget).toBeNull();
    // The views ask again for what they show.
    expect(useLibrarySyncStore.getState().syncsEnded).toBe(syncsEnded + 1);
  });
});

describe("log out", () => {
  const LOCKED = "Could not delete server-password from the Secret Service: Cannot delete from a locked collection";

  function reloadSpy() {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    return reload;
  }

  it.each<[string, (() => unknown) | undefined, string | null]>([
    ["the store deletes the password", undefined, null],
    ["the store refuses the deletion", () => { throw LOCKED; }, "Could not clear the saved password: " + LOCKED],
  ])("when %s, an old local copy of the password is gone too", async (_name, deleteAnswer, shown) => {
    // An older layout left the password in local storage and the store refused to take it.
    localStorage.setItem("hv_password", "old-secret");
    localStorage.setItem("hv_server_url", "http://music.local");
    localStorage.setItem("hv_username", "ann");
    const bridge = installBridge({
      "plugin:secrets|save": () => { throw "Cannot create an item in a locked collection"; },
      ...(deleteAnswer ? { "plugin:secrets|delete": deleteAnswer } : {}),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = reloadSpy();
    await migrateLegacySecrets();
    expect(localStorage.getItem("hv_password")).toBe("old-secret");
    useSessionStore.setState({ connected: true });

    await session().logOut();

    expect(["hv_password", "hv_server_url", "hv_username"].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(bridge.callsOf("plugin:secrets|delete")).toEqual([{ name: PASSWORD_SECRET }]);
    expect(session().logOutError).toBe(shown);
    expect(reload).toHaveBeenCalledTimes(shown === null ? 1 : 0);
    // The next start finds no password to fill in.
    resetSecretMigrationForTests();
    expect(await readPassword()).toBeNull();
  });

  it("waits for a move of the old local copy under way, so the deletion comes last", async () => {
    localStorage.setItem("hv_password", "old-secret");
    let answerRead!: (v: null) => void;
    let reads = 0;
    const bridge = installBridge({
      "plugin:secrets|read": () => (reads++ === 0 ? new Promise<null>((r) => (answerRead = r)) : null),
    });
    reloadSpy();
    const starting = readPassword();
    await flush();
    const loggingOut = session().logOut();
    answerRead(null);
    await loggingOut;
    expect(await starting).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd !== "plugin:secrets|read").map((c) => c.cmd)).toEqual([
      "plugin:secrets|save",
      "plugin:secrets|delete",
      "stop",
    ]);
    expect(bridge.secrets.has(PASSWORD_SECRET)).toBe(false);
    expect(localStorage.getItem("hv_password")).toBeNull();
  });

  it("a second try after a refusal clears the text and reloads", async () => {
    let locked = true;
    installBridge({ "plugin:secrets|delete": () => { if (locked) throw LOCKED; return null; } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = reloadSpy();
    await session().logOut();
    expect(session().logOutError).not.toBeNull();
    locked = false;
    await session().logOut();
    expect(session().logOutError).toBeNull();
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe("plays an earlier page kept in local storage", () => {
  const KEPT = [
    { trackId: "a", at: Date.parse("2024-04-30T21:15:09Z") },
    { trackId: "b", at: Date.parse("2024-05-01T08:00:00.750Z") },
  ];

  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge({ connect: () => null, record_play: () => null });
  });

  const SAVED = { url: "http://music.local", username: "ann" };
  const PLAYED_AT = [
    { trackId: "a", playedAt: "2024-04-30 21:15:09" },
    { trackId: "b", playedAt: "2024-05-01 08:00:00" },
  ];

  it.each([
    ["the saved account signs in", SAVED, "http://music.local", "ann", PLAYED_AT],
    ["the saved account signs in, its address written with a closing slash", SAVED, "http://music.local/", "ann", PLAYED_AT],
    ["another user of the server signs in", SAVED, "http://music.local", "bob", []],
    ["the same user of another server signs in", SAVED, "http://other.local", "ann", []],
    ["no account was saved (a log out came between)", null, "http://music.local", "ann", []],
  ])("when %s, go to the core at their times or are dropped, and the page keeps none", async (_name, saved, url, user, sent) => {
    if (saved) {
      localStorage.setItem("hv_server_url", saved.url);
      localStorage.setItem("hv_username", saved.username);
    }
    localStorage.setItem(OLD_KEPT_PLAYS_KEY, JSON.stringify(KEPT));
    await session().connect(url, user, "pw");
    await flush();
    expect(bridge.callsOf("record_play")).toEqual(sent);
    expect(localStorage.getItem(OLD_KEPT_PLAYS_KEY)).toBeNull();
  });

  it.each(["not json", '{"trackId":"a"}', '[{"trackId":3,"at":1},null,{"trackId":"c","at":"soon"}]'])(
    "send nothing when the stored list is not one (%s)",
    async (stored) => {
      localStorage.setItem("hv_server_url", "http://music.local");
      localStorage.setItem("hv_username", "ann");
      localStorage.setItem(OLD_KEPT_PLAYS_KEY, stored);
      await session().connect("http://music.local", "ann", "pw");
      await flush();
      expect(bridge.callsOf("record_play")).toEqual([]);
      expect(localStorage.getItem(OLD_KEPT_PLAYS_KEY)).toBeNull();
    },
  );
});
