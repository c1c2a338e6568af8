import { FOCUS_BY } from "./focusSource";

/** Whether a key press was typed into a text field: an input, a text area or editable content. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!target || !(target instanceof HTMLElement)) return false;
  if (target.tagName === "INPUT" || target.tagName === "TEXTAREA") return true;
  if (target.isContentEditable) return true;
  // Some engines do not report isContentEditable; fall back to the attribute.
  const editable = target.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

/** Roles whose widgets act on Space: press, toggle, choose or open. */
const SPACE_ROLES: ReadonlySet<string> = new Set([
  "button",
  "switch",
  "checkbox",
  "radio",
  "slider",
  "spinbutton",
  "combobox",
  "option",
  "tab",
  "menuitem",
  "menuitemcheckbox",
  "menuitemradio",
]);

/**
 * Whether Space pressed on this element is the element's own: a blank typed into a field, a
 * drop-down opened, a check box or slider moved, or a button or switch pressed. Every input
 * (check boxes and sliders included) and every drop-down keeps Space whenever it has the focus.
 * A button keeps it only when the keyboard moved the focus there: WebKit leaves the focus on a
 * button the pointer clicked, without a ring, and Space then still pauses and resumes.
 */
export function ownsSpace(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (isTextTarget(target) || target.tagName === "SELECT") return true;
  const control =
    target.tagName === "BUTTON" || target.tagName === "SUMMARY" || SPACE_ROLES.has(target.getAttribute("role") ?? "");
  return control && document.documentElement.dataset[FOCUS_BY] === "keyboard";
}

/** Whether the page runs on a Mac, where the chords are written with the Command sign. */
export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPod|iPhone|iPad/.test(platform);
}

/** A Ctrl (or Cmd) chord as this platform writes it: "Ctrl+K", or "⌘K" on a Mac. */
export function chordLabel(letter: string, platform?: string): string {
  return isMacPlatform(platform) ? `⌘${letter}` : `Ctrl+${letter}`;
}
