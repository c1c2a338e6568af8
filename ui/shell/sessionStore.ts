// The sign-in: whether the core is signed in, the text of the last refused sign-in, and the saved
// server address, user name and password that the next start signs in with.
import { create } from "zustand";
import { api } from "./api";
import { errorText } from "./halvo";
import { useNavStore } from "./navStore";
import { PASSWORD_SECRET, deleteSecret, saveSecret } from "./secrets";

export const SERVER_URL_KEY = "hv_server_url";
export const USERNAME_KEY = "hv_username";

/** The address and user name of the last successful sign-in; empty when none is saved. */
export function readSavedSignIn(): { url: string; username: string } {
  return { url: localStorage.getItem(SERVER_URL_KEY) ?? "", username: localStorage.getItem(USERNAME_KEY) ?? "" };
}

export interface SessionState {
  /** True from the first successful sign-in until the page is reloaded. */
  connected: boolean;
  /** The core's text for the last refused sign-in; null after a success or while one runs. */
  error: string | null;
  connect: (url: string, username: string, password: string) => Promise<void>;
  /** Forgets the saved sign-in and reloads the page, which then starts signed out. */
  logOut: () => void;
}

export const selectConnected = (s: SessionState) => s.connected;
export const selectSignInError = (s: SessionState) => s.error;

export const useSessionStore = create<SessionState>((set) => ({
  connected: false,
  error: null,

  connect: async (url, username, password) => {
    set({ error: null });
    try {
      await api.connect(url, username, password);
    } catch (e) {
      set({ error: errorText(e) });
      return;
    }
    localStorage.setItem(SERVER_URL_KEY, url);
    localStorage.setItem(USERNAME_KEY, username);
    // The switch does not wait for the credential store; a failed save only costs the
    // automatic sign-in at the next start.
    saveSecret(PASSWORD_SECRET, password).catch((e) => console.error("Save password error:", e));
    useNavStore.getState().startOver("albums");
    set({ connected: true });
  },

  logOut: () => {
    localStorage.removeItem(SERVER_URL_KEY);
    localStorage.removeItem(USERNAME_KEY);
    deleteSecret(PASSWORD_SECRET)
      .catch((err) => console.error("Delete password error:", err))
      .finally(() => window.location.reload());
  },
}));
