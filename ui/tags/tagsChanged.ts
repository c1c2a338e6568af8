// The page-wide signal that tags or playlists were changed by one of the page's views; the views
// that show tags fetch them again when it fires. It carries nothing.
import { useEffect, useRef } from "react";

export const TAGS_CHANGED_EVENT = "halvo-tags-changed";

export function dispatchTagsChanged(): void {
  window.dispatchEvent(new Event(TAGS_CHANGED_EVENT));
}

/** Calls the newest `handler` on every change while the calling component is mounted. */
export function useTagsChanged(handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = () => latest.current();
    window.addEventListener(TAGS_CHANGED_EVENT, listener);
    return () => window.removeEventListener(TAGS_CHANGED_EVENT, listener);
  }, []);
}
