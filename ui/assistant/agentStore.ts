// The assistant's conversations: the sessions (kept in local storage, each account's apart), the
// panel's open state and the one turn that may run at a time.
import { create } from "zustand";
import { savedAccount, useAccountStore } from "../base/account";
import { errorText } from "../base/halvo";
import { useSettingsStore } from "../base/settingsStore";
import { reportTagsChanged } from "../tags/tagsStore";
import { runAgentLoop, type Message } from "./agentLoop";
import { readStoredList } from "./storedList";
import { tagsAppliedCount } from "./tools";
import { useUsageStore } from "./usage";

export const SESSIONS_KEY = "hv_agent_sessions";
const STORED_SESSIONS = 20;
/** Why a turn ended when another account signed in during it. */
export const ACCOUNT_CHANGED = "Another account signed in meanwhile";
const TITLE_LENGTH = 40;

export interface Session {
  id: string;
  title: string;
  messages: Message[];
  createdAt: number;
}

interface AgentState {
  sessions: Session[];
  activeSessionId: string | null;
  isOpen: boolean;
  isLoading: boolean;
  toggle: () => void;
  open: () => void;
  close: () => void;
  newSession: () => string;
  setActiveSession: (id: string) => void;
  deleteSession: (id: string) => void;
  sendMessage: (text: string) => Promise<void>;
}

/** Where an account's sessions are kept; the plain key holds those kept before accounts were told apart. */
export function sessionsKey(account: string | null): string {
  return account === null ? SESSIONS_KEY : `${SESSIONS_KEY}:${account}`;
}

/** The account whose sessions the store holds: the saved sign-in's at page start, then the signed-in one. */
let account = savedAccount();

/**
 * Sessions kept before accounts were told apart belong to the account saved when the page starts,
 * or else to the first account that signs in, unless that one has sessions of its own already.
 */
function adoptUnkeyed(owner: string | null): void {
  if (owner === null) return;
  const unkeyed = localStorage.getItem(SESSIONS_KEY);
  if (unkeyed === null || localStorage.getItem(sessionsKey(owner)) !== null) return;
  try {
    localStorage.setItem(sessionsKey(owner), unkeyed);
    localStorage.removeItem(SESSIONS_KEY);
  } catch (e) {
    console.error("Save sessions error:", e);
  }
}

function readSessions(): Session[] {
  adoptUnkeyed(account);
  return readStoredList(sessionsKey(account)).filter(
    (s): s is Session =>
      s !== null &&
      typeof s === "object" &&
      typeof (s as Session).id === "string" &&
      Array.isArray((s as Session).messages),
  );
}

/**
 * Writes the newest sessions. A full local storage must not break a turn or the assistant: the
 * sessions stay in memory, and the failure goes to the console.
 */
function storeSessions(sessions: readonly Session[], owner = account): void {
  const stored = sessions
    .slice(0, STORED_SESSIONS)
    .map((s) => ({ id: s.id, title: s.title, messages: s.messages, createdAt: s.createdAt }));
  try {
    localStorage.setItem(sessionsKey(owner), JSON.stringify(stored));
  } catch (e) {
    console.error("Save sessions error:", e);
  }
}

/** The current time in base 36 and up to six base-36 digits of a random fraction. */
export function newSessionId(now = Date.now(), random = Math.random()): string {
  const fraction = random.toString(36).split(".")[1] ?? "";
  return now.toString(36) + fraction.slice(0, 6);
}

/** Line feeds become blanks; longer than 40 characters: the first 40 and "...". */
export function titleFrom(text: string): string {
  const t = text.replace(/\n/g, " ").trim();
  return t.length <= TITLE_LENGTH ? t : `${t.slice(0, TITLE_LENGTH)}...`;
}

/** The turn under way: its session and the messages it began with, the question last. */
let turn: { id: string; asked: Message[] } | null = null;

/** The session's messages after a turn that failed: the question, then the failure. */
function failedTurn(asked: Message[], e: unknown): Message[] {
  return [...asked, { role: "assistant", content: `Error: ${errorText(e)}` }];
}

export const useAgentStore = create<AgentState>((set, get) => {
  const updateSession = (id: string, change: (s: Session) => Session) =>
    set({ sessions: get().sessions.map((s) => (s.id === id ? change(s) : s)) });

  return {
    sessions: readSessions(),
    activeSessionId: null,
    isOpen: false,
    isLoading: false,
    toggle: () => set({ isOpen: !get().isOpen }),
    open: () => set({ isOpen: true }),
    close: () => set({ isOpen: false }),

    newSession: () => {
      const session: Session = { id: newSessionId(), title: "New Chat", messages: [], createdAt: Date.now() };
      const sessions = [session, ...get().sessions];
      set({ sessions, activeSessionId: session.id });
      storeSessions(sessions);
      return session.id;
    },

    setActiveSession: (id) => set({ activeSessionId: id }),

    deleteSession: (id) => {
      const sessions = get().sessions.filter((s) => s.id !== id);
      const activeSessionId = get().activeSessionId === id ? (sessions[0]?.id ?? null) : get().activeSessionId;
      set({ sessions, activeSessionId });
      storeSessions(sessions);
    },

    sendMessage: async (text) => {
      const { anthropicApiKey: apiKey, cadenzoModel: model } = useSettingsStore.getState();
      if (get().isLoading || !apiKey) return;
      const id = get().activeSessionId ?? get().newSession();
      const session = get().sessions.find((s) => s.id === id);
      if (!session) return;

      const startedUnder = account;
      const before = session.messages;
      const withQuestion: Message[] = [...before, { role: "user", content: text }];
      updateSession(id, (s) => ({
        ...s,
        title: before.length === 0 ? titleFrom(text) : s.title,
        messages: withQuestion,
      }));
      set({ isLoading: true });
      turn = { id, asked: withQuestion };
      const tagsBefore = tagsAppliedCount();
      try {
        const answered = await runAgentLoop(
          withQuestion,
          apiKey,
          model,
          (messages) => updateSession(id, (s) => ({ ...s, messages })),
          (usage) => useUsageStore.getState().recordUsage({ timestamp: Date.now(), ...usage }),
          // The tools act on the signed-in account's library: a turn begun for another ends.
          () => {
            if (account !== startedUnder) throw new Error(ACCOUNT_CHANGED);
          },
        );
        updateSession(id, (s) => ({ ...s, messages: answered }));
      } catch (e) {
        updateSession(id, (s) => ({ ...s, messages: failedTurn(withQuestion, e) }));
      } finally {
        turn = null;
        storeSessions(get().sessions);
        set({ isLoading: false });
        // The views that show tags fetch them again, once for the whole turn.
        if (tagsAppliedCount() !== tagsBefore) reportTagsChanged();
      }
    },
  };
});

// Each account finds its own conversations. The leaving account's are kept as they stand, a turn
// under way as one that ended for the switch: what it did so far is not stored half done.
useAccountStore.subscribe(({ account: now }) => {
  if (now === null || now === account) return;
  const ended = turn;
  storeSessions(
    useAgentStore
      .getState()
      .sessions.map((s) =>
        s.id === ended?.id ? { ...s, messages: failedTurn(ended.asked, new Error(ACCOUNT_CHANGED)) } : s,
      ),
  );
  account = now;
  useAgentStore.setState({ sessions: readSessions(), activeSessionId: null });
});
