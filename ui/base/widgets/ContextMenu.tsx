// One context menu for the whole page, opened at the pointer by any view, or by the keyboard at
// the focused row: then it takes the focus, the arrow keys move it and Enter picks.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { create } from "zustand";
import { useEscapeKey } from "./useEscapeKey";

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
}

interface ContextMenuState {
  visible: boolean;
  x: number;
  y: number;
  items: ContextMenuItem[];
  /** Opened by a key: the menu takes the focus, and gives it back when it closes. */
  byKeyboard: boolean;
  show: (x: number, y: number, items: ContextMenuItem[], byKeyboard?: boolean) => void;
  hide: () => void;
}

export const useContextMenuStore = create<ContextMenuState>((set) => ({
  visible: false,
  x: 0,
  y: 0,
  items: [],
  byKeyboard: false,
  show: (x, y, items, byKeyboard = false) => set({ visible: true, x, y, items, byKeyboard }),
  hide: () => set({ visible: false }),
}));

/** The item the arrow keys and Home and End move the focus to, or null for other keys. */
export function menuItemAfter(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return current < 0 ? 0 : (current + 1) % count;
    case "ArrowUp":
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/**
 * Keeps a menu inside the window on the right and at the bottom, 4 px from the edge; the left
 * and top edges are not clamped, so a menu larger than the window starts outside it.
 */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  winWidth: number,
  winHeight: number,
): { left: number; top: number } {
  return {
    left: x + width > winWidth ? winWidth - width - 4 : x,
    top: y + height > winHeight ? winHeight - height - 4 : y,
  };
}

export function ContextMenu() {
  const { visible, x, y, items, byKeyboard, hide } = useContextMenuStore();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const entries = () => [...(ref.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];

  // Opened by a key, the first item takes the focus; when the menu closes, the focus goes back
  // where it was, unless the user has put it somewhere else meanwhile.
  useLayoutEffect(() => {
    if (!visible || !byKeyboard) return;
    const before = document.activeElement;
    const menu = ref.current;
    entries()[0]?.focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      if (before instanceof HTMLElement && (now === null || now === document.body || menu?.contains(now))) {
        before.focus({ preventScroll: true });
      }
    };
  }, [visible, byKeyboard]);

  useLayoutEffect(() => {
    if (!visible) return;
    const el = ref.current;
    const w = el?.offsetWidth ?? 0;
    const h = el?.offsetHeight ?? 0;
    setPos(placeMenu(x, y, w, h, window.innerWidth, window.innerHeight));
  }, [visible, x, y]);

  useEffect(() => {
    if (!visible) return;
    const close = () => hide();
    window.addEventListener("click", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [visible, hide]);
  useEscapeKey(visible, hide);

  // Keys pressed in the menu are the menu's: the list under it and the page's shortcuts do not
  // see them (Enter would play the row, Space pause the music).
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    const all = entries();
    const next = menuItemAfter(e.key, all.indexOf(document.activeElement as HTMLElement), all.length);
    if (next !== null) {
      e.preventDefault();
      all[next].focus({ preventScroll: true });
    } else if (e.key === "Tab") {
      e.preventDefault();
      hide();
    }
  };

  if (!visible) return null;
  return (
    <div
      ref={ref}
      role="menu"
      className="fixed z-50 min-w-[160px] rounded-lg border border-themed bg-themed-secondary py-1 shadow-2xl"
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={onKeyDown}
    >
      {items.map((item, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          className="block w-full bg-transparent px-3 py-1.5 text-left text-[13px] text-themed-primary hover:bg-themed-tertiary focus:bg-themed-tertiary"
          onClick={(e) => {
            e.stopPropagation();
            item.onClick();
            hide();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
