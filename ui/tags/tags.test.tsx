import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Song } from "../shell/types";
import { ColorDot } from "./ColorDot";
import { usePaletteStore } from "./paletteStore";
import { selectTagTarget, useSelectionStore } from "./selectionStore";
import { pillColorClass, tagColors } from "./tagColors";
import { TagPill } from "./TagPill";
import { TagPills } from "./TagPills";

const song = (id: string): Song => ({ id, title: id });

beforeEach(() => {
  useSelectionStore.setState(useSelectionStore.getInitialState(), true);
  usePaletteStore.setState(usePaletteStore.getInitialState(), true);
});
afterEach(cleanup);

describe("colours", () => {
  it("lists the nine keys in menu order with their labels", () => {
    expect(tagColors.map((c) => `${c.key}:${c.label}`)).toEqual([
      "default:Default", "red:Red", "orange:Orange", "yellow:Yellow", "green:Green",
      "blue:Blue", "purple:Purple", "pink:Pink", "teal:Teal",
    ]);
  });

  it.each([
    ["red", "pill-color-red"],
    ["teal", "pill-color-teal"],
    ["default", "pill-color-default"],
    [null, "pill-color-default"],
    [undefined, "pill-color-default"],
    ["", "pill-color-default"],
    ["Red", "pill-color-default"],
    ["red x", "pill-color-default"],
  ])("%s is drawn as %s", (key, cls) => {
    expect(pillColorClass(key)).toBe(cls);
    render(<ColorDot color={key} />);
    expect(document.body.firstElementChild!.firstElementChild!.className).toContain(cls);
  });
});

describe("TagPill", () => {
  it("a click on the pill or its × stays with the pill: the row under it hears nothing", () => {
    const row = { click: vi.fn(), dbl: vi.fn() };
    const onClick = vi.fn();
    const onRemove = vi.fn();
    render(
      <div onClick={row.click} onDoubleClick={row.dbl}>
        <TagPill name="Road Trip" trackId="t1" colorClass="pill-color-green" onClick={onClick} onRemove={onRemove} />
      </div>,
    );
    const pill = screen.getByTitle("Road Trip");
    fireEvent.click(pill);
    fireEvent.doubleClick(pill);
    fireEvent.click(screen.getByRole("button", { name: "Remove tag Road Trip" }));
    expect(onClick).toHaveBeenCalledWith("Road Trip");
    expect(onRemove).toHaveBeenCalledWith("t1", "Road Trip");
    expect(row.click).not.toHaveBeenCalled();
    expect(row.dbl).not.toHaveBeenCalled();
    expect(pill.className).toContain("pill-color-green");
  });

  it("without handlers it is a plain label in the default colours", () => {
    render(<TagPill name="Chill" trackId="t1" />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByTitle("Chill").className).toContain("pill-color-default");
  });

  it.each([
    [0, 0, ""],
    [6, 6, ""],
    [7, 6, "+1"],
    [8, 6, "+2"],
  ])("%d tags show %d pills and '%s'", (count, pills, more) => {
    const tags = Array.from({ length: count }, (_, i) => ({ name: `tag${i}`, color: "default" }));
    const { container } = render(<TagPills trackId="t1" tags={tags} />);
    expect(container.querySelectorAll("[data-tag-pill]")).toHaveLength(pills);
    expect(container.textContent!.replace(/tag\d/g, "")).toBe(more);
  });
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
