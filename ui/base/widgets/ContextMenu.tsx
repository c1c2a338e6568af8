// One context menu for the whole page, opened at the pointer by any view.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { create } from "zustand";

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
}

interface ContextMenuState {
  visible: boolean;
  x: number;
  y: number;
  items: ContextMenuItem[];
  show: (x: number, y: number, items: ContextMenuItem[]) => void;
  hide: () => void;
}

export const useContextMenuStore = create<ContextMenuState>((set) => ({
  visible: false,
  x: 0,
  y: 0,
  items: [],
  show: (x, y, items) => set({ visible: true, x, y, items }),
  hide: () => set({ visible: false }),
}));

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
  const { visible, x, y, items, hide } = useContextMenuStore();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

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
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") hide();
    };
    window.addEventListener("click", close);
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [visible, hide]);

  if (!visible) return null;
  return (
    <div
      ref={ref}
      role="menu"
      className="fixed z-50 min-w-[160px] rounded-lg border border-themed bg-themed-secondary py-1 shadow-2xl"
      style={{ left: pos.left, top: pos.top }}
    >
      {items.map((item, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          className="block w-full bg-transparent px-3 py-1.5 text-left text-[13px] text-themed-primary hover:bg-themed-tertiary"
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
