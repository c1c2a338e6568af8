// Escape closes what is open over a view: a menu, a question. It is taken before the lists and
// the page's own keys see it, so that one press closes one thing.
import { useEffect, useEffectEvent } from "react";

/** While `open`, Escape calls the newest `close` and goes no further. */
export function useEscapeKey(open: boolean, close: () => void): void {
  const onEscape = useEffectEvent(close);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onEscape();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);
}
