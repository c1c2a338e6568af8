import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAgentStore } from "../assistant/agentStore";
import { usePlayerStore } from "../player/playerStore";
import { usePaletteStore } from "../palette/paletteStore";
import { installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { useNavStore } from "../base/navStore";
import { chordLabel } from "../base/keys";
import { createShortcutHandler, type ShortcutHandler } from "./shortcuts";
import { GO_KEYS, sidebarEntries } from "./views";

interface Key {
  key: string;
  code?: string;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  /** Typed into this kind of element. */
  in?: keyof typeof TARGETS;
}

/** The elements a key press can come from, by kind. */
const TARGETS = {
  input: () => document.createElement("input"),
  textarea: () => document.createElement("textarea"),
  div: () => document.createElement("div"),
  editable: () => {
    const div = document.createElement("div");
    div.setAttribute("contenteditable", "true");
    return div;
  },
  select: () => document.createElement("select"),
  button: () => document.createElement("button"),
  switch: () => Object.assign(document.createElement("button"), { role: "switch" }),
  checkbox: () => Object.assign(document.createElement("input"), { type: "checkbox" }),
  range: () => Object.assign(document.createElement("input"), { type: "range" }),
  link: () => Object.assign(document.createElement("a"), { href: "#x" }),
} satisfies Record<string, () => HTMLElement>;

let handler: ShortcutHandler;
let goMode: boolean;
let bridge: ReturnType<typeof installBridge>;

/** Sends one key press through the handler; answers whether its default action was prevented. */
function press(k: Key): boolean {
  let target: HTMLElement = document.body;
  if (k.in) {
    target = TARGETS[k.in]();
    document.body.appendChild(target);
  }
  const e = new KeyboardEvent("keydown", {
    key: k.key,
    code: k.code ?? "",
    ctrlKey: !!k.ctrl,
    metaKey: !!k.meta,
    shiftKey: !!k.shift,
    bubbles: true,
    cancelable: true,
  });
  Object.defineProperty(e, "target", { value: target });
  handler.onKeyDown(e);
  if (k.in) target.remove();
  return e.defaultPrevented;
}

const view = () => useNavStore.getState().view;
const palette = () => usePaletteStore.getState().open;
const agent = () => useAgentStore.getState().isOpen;

beforeEach(() => {
  vi.useFakeTimers();
  resetFrameStores();
  usePaletteStore.setState({ open: false });
  useAgentStore.setState({ isOpen: false });
  usePlayerStore.setState({ isPlaying: false, currentTrack: null });
  bridge = installBridge({ pause: () => null, resume: () => null });
  goMode = false;
  handler = createShortcutHandler((on) => (goMode = on));
});

afterEach(() => {
  delete document.documentElement.dataset.focusBy;
  handler.dispose();
  vi.useRealTimers();
});

describe("go-mode", () => {
  it.each<[string, Key[], string, boolean]>([
    ["g then t", [{ key: "g" }, { key: "t" }], "tracks", false],
    ["g then T (caps lock)", [{ key: "g" }, { key: "T" }], "tracks", false],
    ["g then c", [{ key: "g" }, { key: "c" }], "artists", false],
    ["g then s", [{ key: "g" }, { key: "s" }], "stats", false],
    ["g then p", [{ key: "g" }, { key: "p" }], "settings", false],
    ["G (shift) arms nothing", [{ key: "G", shift: true }, { key: "t" }], "settings", false],
    ["g then Shift ends go-mode", [{ key: "g" }, { key: "Shift", shift: true }, { key: "t" }], "settings", false],
    ["g then g", [{ key: "g" }, { key: "g" }], "settings", false],
    ["g then x", [{ key: "g" }, { key: "x" }], "settings", false],
    ["g typed into a field arms nothing", [{ key: "g", in: "input" }, { key: "t" }], "settings", false],
    ["g then a letter in a field", [{ key: "g" }, { key: "t", in: "textarea" }], "settings", false],
    ["g then Ctrl+K keeps go-mode", [{ key: "g" }, { key: "k", ctrl: true }], "settings", true],
    ["g, Ctrl+K, then a", [{ key: "g" }, { key: "k", ctrl: true }, { key: "a" }], "albums", false],
  ])("%s", (_name, keys, endView, armed) => {
    keys.forEach(press);
    expect(view()).toBe(endView);
    expect(goMode).toBe(armed);
  });

  it("every view in the sidebar has a letter of its own, and g arms rather than goes", () => {
    const letters = [...sidebarEntries("library"), ...sidebarEntries("tools")].map((e) => e.letter);
    expect(new Set(letters).size).toBe(letters.length);
    expect(letters.every((l) => /^[a-z]$/.test(l) && l !== "g")).toBe(true);
    expect(Object.keys(GO_KEYS).sort()).toEqual([...letters].sort());
  });

  it("ends after 2000 ms without a key", () => {
    press({ key: "g" });
    expect(goMode).toBe(true);
    vi.advanceTimersByTime(1999);
    expect(goMode).toBe(true);
    vi.advanceTimersByTime(1);
    expect(goMode).toBe(false);
    press({ key: "t" });
    expect(view()).toBe("settings");
  });

  it("the second key's default is suppressed, also in a field", () => {
    press({ key: "g" });
    expect(press({ key: "t", in: "input" })).toBe(true);
  });

  it.each<[string, Key]>([
    ["Escape", { key: "Escape" }],
    ["Space", { key: " ", code: "Space" }],
  ])("g then %s only ends go-mode", (_name, second) => {
    usePaletteStore.setState({ open: true });
    useAgentStore.setState({ isOpen: true });
    usePlayerStore.setState({ isPlaying: true, currentTrack: { id: "t", title: "T" } });
    press({ key: "g" });
    press(second);
    expect(goMode).toBe(false);
    expect(palette()).toBe(true);
    expect(agent()).toBe(true);
    expect(bridge.callsOf("pause")).toEqual([]);
  });
});

describe("chords", () => {
  it.each<[string, Key, () => boolean, boolean]>([
    ["Ctrl+K opens the palette", { key: "k", ctrl: true }, palette, true],
    ["Cmd+K opens the palette", { key: "k", meta: true }, palette, true],
    ["Ctrl+K works inside a field", { key: "k", ctrl: true, in: "input" }, palette, true],
    ["Ctrl+J opens the assistant", { key: "j", ctrl: true }, agent, true],
    ["Ctrl+J works in editable content", { key: "j", ctrl: true, in: "editable" }, agent, true],
    ["Ctrl+Shift+K does nothing", { key: "K", ctrl: true, shift: true }, palette, false],
    ["Ctrl+Shift+J does nothing", { key: "J", ctrl: true, shift: true }, agent, false],
  ])("%s", (_name, k, state, expected) => {
    press(k);
    expect(state()).toBe(expected);
  });

  it.each([
    ["Linux x86_64", "Ctrl+K"],
    ["Win32", "Ctrl+K"],
    ["", "Ctrl+K"],
    ["MacIntel", "⌘K"],
  ])("the palette's chord on %j reads %s", (platform, label) => {
    expect(chordLabel("K", platform)).toBe(label);
  });

  it("Ctrl+K and Ctrl+J toggle", () => {
    press({ key: "k", ctrl: true });
    press({ key: "k", ctrl: true });
    press({ key: "j", meta: true });
    press({ key: "j", meta: true });
    expect(palette()).toBe(false);
    expect(agent()).toBe(false);
  });

  it("history chords move when possible and always suppress the default", () => {
    expect(press({ key: "[", ctrl: true })).toBe(true);
    expect(press({ key: "]", ctrl: true })).toBe(true);
    expect(view()).toBe("settings");
    useNavStore.getState().setView("tracks");
    press({ key: "[", meta: true });
    expect(view()).toBe("settings");
    press({ key: "]", ctrl: true });
    expect(view()).toBe("tracks");
  });

  it("Escape closes both overlays and leaves the default alone", () => {
    usePaletteStore.setState({ open: true });
    useAgentStore.setState({ isOpen: true });
    expect(press({ key: "Escape" })).toBe(false);
    expect(palette()).toBe(false);
    expect(agent()).toBe(false);
  });

  it("Ctrl+Escape while armed ends go-mode and closes the overlays", () => {
    usePaletteStore.setState({ open: true });
    press({ key: "g" });
    press({ key: "Escape", ctrl: true });
    expect(goMode).toBe(false);
    expect(palette()).toBe(false);
  });
});

describe("Space", () => {
  it.each<[string, boolean, boolean, Key, string | null, boolean]>([
    ["pauses a playing track", true, true, { key: " ", code: "Space" }, "pause", true],
    ["resumes a paused track", true, false, { key: " ", code: "Space" }, "resume", true],
    ["does nothing without a track but stops scrolling", false, false, { key: " ", code: "Space" }, null, true],
    ["types a blank in a field", true, true, { key: " ", code: "Space", in: "input" }, null, false],
    ["is judged by the physical key", true, true, { key: "Unidentified", code: "Space" }, "pause", true],
    ["a blank from another key is no Space", true, true, { key: " ", code: "KeyX" }, null, false],
  ])("%s", (_name, hasTrack, playing, k, cmd, prevented) => {
    usePlayerStore.setState({ isPlaying: playing, currentTrack: hasTrack ? { id: "t", title: "T" } : null });
    expect(press(k)).toBe(prevented);
    const sent = bridge.calls.map((c) => c.cmd);
    expect(sent).toEqual(cmd ? [cmd] : []);
  });
});

describe("Space on a focused control", () => {
  // [where, how the focus got there, whether the page plays or pauses]
  it.each<[Key["in"], "keyboard" | "pointer", boolean]>([
    ["select", "keyboard", false],
    ["select", "pointer", false],
    ["checkbox", "pointer", false],
    ["range", "keyboard", false],
    ["button", "keyboard", false],
    ["switch", "keyboard", false],
    // A button the pointer clicked keeps the focus without a ring: Space still pauses.
    ["button", "pointer", true],
    ["switch", "pointer", true],
    ["link", "keyboard", true],
    ["div", "keyboard", true],
  ])("%s focused by the %s: the page pauses: %s", (where, by, pauses) => {
    document.documentElement.dataset.focusBy = by;
    usePlayerStore.setState({ isPlaying: true, currentTrack: { id: "t", title: "T" } });
    // The control's own default (open, toggle, press) stays unless the page takes the key.
    expect(press({ key: " ", code: "Space", in: where })).toBe(pauses);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(pauses ? ["pause"] : []);
  });
});
