import { beforeEach, describe, expect, it } from "vitest";
import type { Song } from "../base/types";
import { usePaletteStore } from "./paletteStore";
import { selectTagTarget, useSelectionStore } from "./selectionStore";

const song = (id: string): Song => ({ id, title: id });

beforeEach(() => {
  useSelectionStore.setState(useSelectionStore.getInitialState(), true);
  usePaletteStore.setState(usePaletteStore.getInitialState(), true);
});

describe("selection and palette stores", () => {
  it.each<[string, string | null, string | null, string | null]>([
    ["nothing pointed at", null, null, null],
    ["only the mouse", null, "h", "h"],
    ["only the keyboard", "k", null, "k"],
    ["the keyboard's row before the mouse's", "k", "h", "k"],
  ])("the tag target with %s", (_name, keyboard, hover, target) => {
    useSelectionStore.setState({ keyboardTarget: keyboard ? song(keyboard) : null, hoverTarget: hover ? song(hover) : null });
    expect(selectTagTarget(useSelectionStore.getState())?.id ?? null).toBe(target);
  });

  it("opening in the tag step makes the track the keyboard target; closing keeps it", () => {
    useSelectionStore.setState({ hoverTarget: song("h") });
    usePaletteStore.getState().openPaletteTagStep(song("t9"));
    expect(usePaletteStore.getState()).toMatchObject({ open: true, startInTagStep: true });
    expect(selectTagTarget(useSelectionStore.getState())?.id).toBe("t9");
    usePaletteStore.getState().closePalette();
    expect(usePaletteStore.getState()).toMatchObject({ open: false, startInTagStep: false });
    expect(useSelectionStore.getState().keyboardTarget?.id).toBe("t9");
  });

  it("opening or toggling afterwards starts in the search step again", () => {
    for (const open of [() => usePaletteStore.getState().openPalette(), () => usePaletteStore.getState().togglePalette()]) {
      usePaletteStore.getState().openPaletteTagStep(song("t1"));
      usePaletteStore.getState().closePalette();
      open();
      expect(usePaletteStore.getState()).toMatchObject({ open: true, startInTagStep: false });
      usePaletteStore.getState().togglePalette();
      expect(usePaletteStore.getState().open).toBe(false);
    }
  });
});
