// Where the focus ring shows. WebKit rings an element that the pointer focused as soon as any
// key is pressed while it holds the focus (Space to pause after a click on Play, j or k after a
// click on a sidebar entry), in its own blue. The page rings only what the keyboard moved the
// focus to, in the theme's accent: the root element carries data-focus-by="keyboard" from a Tab
// until the pointer is next pressed, and the stylesheet shows :focus-visible only under it.

export const FOCUS_BY = "focusBy";

/** Follows how the focus last moved; answers a function that stops following it. */
export function trackFocusSource(root: HTMLElement = document.documentElement): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Tab") root.dataset[FOCUS_BY] = "keyboard";
  };
  const onPointer = () => {
    root.dataset[FOCUS_BY] = "pointer";
  };
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("pointerdown", onPointer, true);
  return () => {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("pointerdown", onPointer, true);
  };
}
