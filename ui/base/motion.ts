// Whether the user asks for less motion on screen: the desktop's "animations off", which the web
// view reports as prefers-reduced-motion. Followed while it changes.
import { useSyncExternalStore } from "react";

const REDUCE = "(prefers-reduced-motion: reduce)";

/** The query, where the page's window answers media queries at all. */
function reduceQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(REDUCE) : null;
}

function subscribe(onChange: () => void): () => void {
  const query = reduceQuery();
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
}

export function usePrefersReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, () => reduceQuery()?.matches ?? false);
}
