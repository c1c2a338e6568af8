// Short messages that tell the user something they asked for did not happen, and why. One list
// for the whole page, shown by the notice strip that the frame mounts once; each message goes
// away by itself after a few seconds, but one about a failure that lasts stays while it lasts.
import { create } from "zustand";
import { errorText } from "./halvo";

export const NOTICE_MS = 6000;
/** Older messages give way to newer ones beyond this many. */
export const MAX_NOTICES = 3;

export interface Notice {
  id: number;
  text: string;
  /** Stays until it is dismissed: what it tells lasts (a track that cannot start, say). */
  lasting?: boolean;
}

export interface NoticeState {
  notices: Notice[];
  /**
   * Shows a message and answers its id; the same text already shown moves to the end and starts
   * its time again. A lasting message has no time: it stays until it is dismissed, and the same
   * text shown meanwhile adds nothing.
   */
  show: (text: string, lasting?: boolean) => number;
  dismiss: (id: number) => void;
}

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function forget(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
}

export const useNoticeStore = create<NoticeState>((set, get) => ({
  notices: [],

  show: (text, lasting = false) => {
    const held = get().notices.find((n) => n.text === text && n.lasting);
    if (held) return held.id;
    const notice: Notice = lasting ? { id: nextId++, text, lasting } : { id: nextId++, text };
    const same = get().notices.filter((n) => n.text === text);
    const others = get().notices.filter((n) => n.text !== text);
    // Past the limit the oldest passing messages give way first; lasting ones only to lasting.
    const over = others.length + 1 - MAX_NOTICES;
    const passing = others.filter((n) => !n.lasting);
    const dropped = new Set([...same, ...(over > 0 ? (passing.length >= over ? passing.slice(0, over) : others.slice(0, over)) : [])]);
    for (const n of dropped) forget(n.id);
    if (!lasting) {
      timers.set(
        notice.id,
        setTimeout(() => get().dismiss(notice.id), NOTICE_MS),
      );
    }
    set({ notices: [...others.filter((n) => !dropped.has(n)), notice] });
    return notice.id;
  },

  dismiss: (id) => {
    forget(id);
    set({ notices: get().notices.filter((n) => n.id !== id) });
  },
}));

export const selectNotices = (s: NoticeState) => s.notices;

/** Tells the user that an action failed: `what` says what did not happen, the error says why. */
export function reportFailure(what: string, e: unknown): void {
  useNoticeStore.getState().show(failureText(what, e));
}

/** The text of a failure notice. */
export function failureText(what: string, e: unknown): string {
  return `${what}: ${errorText(e)}`;
}
