// Row keys for any list: j and k move the focus, Enter activates, Escape is the list's own.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { isTextTarget } from "../keys";

export interface ListKeyboardNavOptions {
  itemCount: number;
  onActivate: (index: number) => void;
  scrollRef?: RefObject<HTMLElement | null>;
  scrollToIndex?: (index: number) => void;
  enabled?: boolean;
  onEscape?: () => void;
  onFocusChange?: (index: number) => void;
}

export function useListKeyboardNav({
  itemCount,
  onActivate,
  scrollRef,
  scrollToIndex,
  enabled = true,
  onEscape,
  onFocusChange,
}: ListKeyboardNavOptions) {
  const [focusIndex, setFocusIndexState] = useState(-1);
  const [isKeyboardNav, setKeyboardNav] = useState(false);
  const focusRef = useRef(-1);
  const keyboardRef = useRef(false);

  // The handler reads the newest options at the moment of the key press.
  const opts = useRef({ onActivate, scrollRef, scrollToIndex, enabled, onEscape, onFocusChange });
  opts.current = { onActivate, scrollRef, scrollToIndex, enabled, onEscape, onFocusChange };

  const setFocusIndex = useCallback((i: number) => {
    focusRef.current = i;
    setFocusIndexState(i);
  }, []);

  const setKeyboard = useCallback((on: boolean) => {
    keyboardRef.current = on;
    setKeyboardNav(on);
  }, []);

  // A changed row count (also a further page) drops the focus.
  useEffect(() => {
    setFocusIndex(-1);
  }, [itemCount, setFocusIndex]);

  useEffect(() => {
    if (focusIndex < 0) return;
    const { scrollToIndex: toIndex, scrollRef: container } = opts.current;
    if (toIndex) {
      toIndex(focusIndex);
    } else if (container?.current) {
      const rows = container.current.querySelectorAll("[data-kbd-idx]");
      const row = rows[focusIndex] as HTMLElement | undefined;
      row?.scrollIntoView?.({ block: "nearest" });
    }
  }, [focusIndex]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const o = opts.current;
      if (!o.enabled) return;
      if (isTextTarget(e.target)) return;
      if (e.metaKey || e.ctrlKey || e.altKey) return;
      if (e.key === "Escape") {
        if (o.onEscape) {
          e.preventDefault();
          o.onEscape();
        }
        return;
      }
      if (itemCount === 0) return;
      const cur = focusRef.current;
      if (e.key === "j" || e.key === "k") {
        e.preventDefault();
        setKeyboard(true);
        const next = cur < 0 ? 0 : e.key === "j" ? Math.min(cur + 1, itemCount - 1) : Math.max(cur - 1, 0);
        setFocusIndex(next);
        o.onFocusChange?.(next);
      } else if (e.key === "Enter") {
        if (cur >= 0 && cur < itemCount) {
          e.preventDefault();
          o.onActivate(cur);
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [itemCount, setFocusIndex, setKeyboard]);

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
    [focusIndex, setFocusIndex],
  );

  return { focusIndex, setFocusIndex, isKeyboardNav, handleMouseMove, getItemProps };
}
