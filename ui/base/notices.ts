// Short messages that tell the user something they asked for did not happen, and why. One list
// for the whole page, shown by the notice strip that the frame mounts once; each message goes
// away by itself after a few seconds.
import { create } from "zustand";
import { errorText } from "./halvo";

export const NOTICE_MS = 6000;
/** Older messages give way to newer ones beyond this many. */
export const MAX_NOTICES = 3;

export interface Notice {
  id: number;
  text: string;
}

export interface NoticeState {
  notices: Notice[];
  /** Shows a message; the same text already shown moves to the end and starts its time again. */
  show: (text: string) => void;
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

  show: (text) => {
    const notice = { id: nextId++, text };
    const list = [...get().notices.filter((n) => n.text !== text), notice];
    const dropped = new Set([...get().notices.filter((n) => n.text === text), ...list.slice(0, -MAX_NOTICES)]);
    for (const n of dropped) forget(n.id);
    timers.set(
      notice.id,
      setTimeout(() => get().dismiss(notice.id), NOTICE_MS),
    );
    set({ notices: list.filter((n) => !dropped.has(n)) });
  },

  dismiss: (id) => {
    forget(id);
    set({ notices: get().notices.filter((n) => n.id !== id) });
  },
}));

export const selectNotices = (s: NoticeState) => s.notices;

/** Tells the user that an action failed: `what` says what did not happen, the error says why. */
export function reportFailure(what: string, e: unknown): void {
  useNoticeStore.getState().show(`${what}: ${errorText(e)}`);
}
