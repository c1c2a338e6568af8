// Row keys for any list: j and k move the focus, Enter activates, Shift+F10 and the Menu key open
// the focused row's menu, Escape is the list's own.
import { useCallback, useEffect, useEffectEvent, useRef, useState, type RefObject } from "react";
import { isTextTarget } from "../keys";

export interface ListKeyboardNavOptions {
  itemCount: number;
  onActivate: (index: number) => void;
  scrollRef?: RefObject<HTMLElement | null>;
  scrollToIndex?: (index: number) => void;
  enabled?: boolean;
  onEscape?: () => void;
  /** Opens the row's menu, as a right-click on it does. */
  onMenu?: (index: number) => void;
  onFocusChange?: (index: number) => void;
  /**
   * Rows appended below keep the focus where it is, instead of dropping it as any other change
   * of the row count does (a list that loads further pages as it is scrolled).
   */
  keepFocusOnAppend?: boolean;
}

export function useListKeyboardNav({
  itemCount,
  onActivate,
  scrollRef,
  scrollToIndex,
  enabled = true,
  onEscape,
  onMenu,
  onFocusChange,
  keepFocusOnAppend = false,
}: ListKeyboardNavOptions) {
  const [focusIndex, setFocusIndex] = useState(-1);
  const [isKeyboardNav, setKeyboardNav] = useState(false);
  const keyboardRef = useRef(false);

  const setKeyboard = useCallback((on: boolean) => {
    keyboardRef.current = on;
    setKeyboardNav(on);
  }, []);

  // A changed row count drops the focus, in the same render, so that no row shows a focus that
  // belonged to another list.
  const [countSeen, setCountSeen] = useState(itemCount);
  if (countSeen !== itemCount) {
    setCountSeen(itemCount);
    if (!(keepFocusOnAppend && itemCount > countSeen)) setFocusIndex(-1);
  }

  const scrollToFocus = useEffectEvent((index: number) => {
    if (scrollToIndex) {
      scrollToIndex(index);
    } else if (scrollRef?.current) {
      const rows = scrollRef.current.querySelectorAll("[data-kbd-idx]");
      const row = rows[index] as HTMLElement | undefined;
      row?.scrollIntoView?.({ block: "nearest" });
    }
  });
  useEffect(() => {
    if (focusIndex >= 0) scrollToFocus(focusIndex);
  }, [focusIndex]);

  // Reads the newest options and focus at the moment of the key press.
  const onKey = useEffectEvent((e: KeyboardEvent) => {
    if (!enabled) return;
    if (isTextTarget(e.target)) return;
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === "Escape") {
      if (onEscape) {
        e.preventDefault();
        onEscape();
      }
      return;
    }
    if (itemCount === 0) return;
    const cur = focusIndex;
    if (e.key === "j" || e.key === "k") {
      e.preventDefault();
      setKeyboard(true);
      const next = cur < 0 ? 0 : e.key === "j" ? Math.min(cur + 1, itemCount - 1) : Math.max(cur - 1, 0);
      setFocusIndex(next);
      onFocusChange?.(next);
    } else if (e.key === "Enter") {
      if (cur >= 0 && cur < itemCount) {
        e.preventDefault();
        onActivate(cur);
      }
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      // Taken here, the key does not go on to the web view's own menu of the focused element.
      if (onMenu && cur >= 0 && cur < itemCount) {
        e.preventDefault();
        onMenu(cur);
      }
    }
  });
  useEffect(() => {
    const listener = (e: KeyboardEvent) => onKey(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const handleMouseMove = useCallback(() => {
    if (keyboardRef.current) setKeyboard(false);
  }, [setKeyboard]);

  const getItemProps = useCallback(
    (index: number) => ({
      "data-kbd-idx": index,
      "data-focused": index === focusIndex,
      onMouseEnter: () => {
        if (!keyboardRef.current) setFocusIndex(index);
      },
    }),
    [focusIndex],
  );

  return { focusIndex, setFocusIndex, isKeyboardNav, handleMouseMove, getItemProps };
}
