import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, menuItemAfter, placeMenu, useContextMenuStore } from "./ContextMenu";

describe("placeMenu", () => {
  // Window 1000 x 800, menu 160 x 100.
  it.each([
    ["fits as opened", 100, 100, 160, 100, { left: 100, top: 100 }],
    ["10 px from the right edge", 990, 100, 160, 100, { left: 836, top: 100 }],
    ["touching the right edge exactly", 840, 100, 160, 100, { left: 840, top: 100 }],
    ["near the bottom", 100, 750, 160, 100, { left: 100, top: 696 }],
    ["in the bottom right corner", 995, 795, 160, 100, { left: 836, top: 696 }],
    ["taller than the window", 100, 10, 160, 900, { left: 100, top: -104 }],
  ])("%s", (_name, x, y, w, h, expected) => {
    expect(placeMenu(x, y, w, h, 1000, 800)).toEqual(expected);
  });
});

describe("menuItemAfter", () => {
  // Three items.
  it.each([
    ["ArrowDown from none", "ArrowDown", -1, 0],
    ["ArrowDown from the last wraps", "ArrowDown", 2, 0],
    ["ArrowUp from none", "ArrowUp", -1, 2],
    ["ArrowUp from the first wraps", "ArrowUp", 0, 2],
    ["Home", "Home", 1, 0],
    ["End", "End", 0, 2],
    ["another key", "j", 1, null],
  ])("%s", (_name, key, current, expected) => {
    expect(menuItemAfter(key, current, 3)).toBe(expected);
  });
});

describe("ContextMenu", () => {
  beforeEach(() => {
    useContextMenuStore.setState({ visible: false, x: 0, y: 0, items: [] });
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(160);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(100);
    window.innerWidth = 1000;
    window.innerHeight = 800;
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const open = (x: number, y: number, onClick = vi.fn()) => {
    act(() => useContextMenuStore.getState().show(x, y, [{ label: "Play next", onClick }, { label: "Tag…", onClick: () => {} }]));
    return onClick;
  };

  it("renders nothing while hidden", () => {
    render(<ContextMenu />);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens at the pointer and moves inside the window", () => {
    render(<ContextMenu />);
    open(990, 750);
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe("836px");
    expect(menu.style.top).toBe("696px");
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Play next", "Tag…"]);
  });

  it("an entry runs its action, then hides the menu", () => {
    const outside = vi.fn();
    window.addEventListener("click", outside);
    render(<ContextMenu />);
    const action = open(10, 10);
    fireEvent.click(screen.getByText("Play next"));
    expect(action).toHaveBeenCalledOnce();
    expect(useContextMenuStore.getState().visible).toBe(false);
    expect(outside).not.toHaveBeenCalled();
    window.removeEventListener("click", outside);
  });

  it.each<[string, () => void]>([
    ["a click anywhere", () => fireEvent.click(document.body)],
    ["a scroll of any element", () => fireEvent.scroll(document.body)],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
  ])("closes on %s", (_name, event) => {
    render(<ContextMenu />);
    open(10, 10);
    act(event);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("Escape closes it and goes no further: the list and the page under it do not see it", () => {
    const seen = vi.fn();
    window.addEventListener("keydown", seen);
    render(<ContextMenu />);
    open(10, 10);
    act(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    window.removeEventListener("keydown", seen);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(seen).not.toHaveBeenCalled();
  });

  it("a right-click does not close it; a second show replaces the entries", () => {
    render(<ContextMenu />);
    open(10, 10);
    fireEvent.contextMenu(document.body);
    expect(screen.getByRole("menu")).toBeTruthy();
    act(() => useContextMenuStore.getState().show(20, 30, [{ label: "Only", onClick: () => {} }]));
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Only"]);
    expect(screen.getByRole("menu").style.left).toBe("20px");
  });
});
