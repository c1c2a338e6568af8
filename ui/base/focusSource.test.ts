import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { trackFocusSource } from "./focusSource";

describe("focus source", () => {
  let stop: () => void;
  const root = document.documentElement;
  beforeEach(() => {
    delete root.dataset.focusBy;
    stop = trackFocusSource(root);
  });
  afterEach(() => stop());

  it.each([
    ["Tab", [{ key: "Tab" }], "keyboard"],
    ["a key other than Tab", [{ key: " " }], undefined],
    ["a pointer press after Tab", [{ key: "Tab" }, "pointer"], "pointer"],
    ["another key after Tab", [{ key: "Tab" }, { key: "j" }], "keyboard"],
    ["Tab after a pointer press", ["pointer", { key: "Tab", shiftKey: true }], "keyboard"],
  ] as const)("%s", (_name, events, shown) => {
    for (const e of events) {
      window.dispatchEvent(e === "pointer" ? new Event("pointerdown") : new KeyboardEvent("keydown", e));
    }
    expect(root.dataset.focusBy).toBe(shown);
  });
});
