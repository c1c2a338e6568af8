// The sign-in: whether the core is signed in, the text of the last refused sign-in, and the saved
// server address, user name and password that the next start signs in with.
import { create } from "zustand";
import { SERVER_URL_KEY, USERNAME_KEY, accountKey, savedAccount, signedInAs } from "../base/account";
import { api } from "../base/api";
import { errorText } from "../base/halvo";
import { expectBackgroundSync } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import { PASSWORD_SECRET, forgetPassword, saveSecret } from "../base/secrets";
import { settleOldKeptPlays } from "../player/playReports";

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
  /** What the last sign-in found that the user must know (a damaged library set aside); null when nothing. */
  notice: string | null;
  dismissNotice: () => void;
  /** Why the last log out could not delete the saved password; null when it did. */
  logOutError: string | null;
  /**
   * Forgets the saved sign-in, stops playback and reloads the page, which then starts signed out. When the
   * password cannot be deleted the page stays as it is and `logOutError` says why.
   */
  logOut: () => Promise<void>;
}

export const selectConnected = (s: SessionState) => s.connected;
export const selectSignInError = (s: SessionState) => s.error;
export const selectLogOutError = (s: SessionState) => s.logOutError;
export const selectSignInNotice = (s: SessionState) => s.notice;

export const useSessionStore = create<SessionState>((set) => ({
  connected: false,
  error: null,
  notice: null,
  logOutError: null,

  connect: async (url, username, password) => {
    set({ error: null });
    let notice: string | null;
    try {
      notice = await api.connect(url, username, password);
    } catch (e) {
      set({ error: errorText(e) });
      return;
    }
    // Plays an earlier page kept belong to the account it had saved, and to no other.
    void settleOldKeptPlays(savedAccount() === accountKey(url, username));
    localStorage.setItem(SERVER_URL_KEY, url);
    localStorage.setItem(USERNAME_KEY, username);
    // The switch does not wait for the credential store; a failed save only costs the
    // automatic sign-in at the next start.
    saveSecret(PASSWORD_SECRET, password).catch((e) => console.error("Save password error:", e));
    // Before the views start over: what they keep of another account is forgotten first.
    signedInAs(url, username);
    useNavStore.getState().startOver("albums");
    expectBackgroundSync();
    set({ connected: true, notice: notice ?? null });
  },

  dismissNotice: () => set({ notice: null }),

  logOut: async () => {
    set({ logOutError: null });
    localStorage.removeItem(SERVER_URL_KEY);
    localStorage.removeItem(USERNAME_KEY);
    try {
      await forgetPassword();
    } catch (e) {
      console.error("Delete password error:", e);
      // Reloading now would look like success while the password stays saved.
      set({ logOutError: "Could not clear the saved password: " + errorText(e) });
      return;
    }
    // The page that comes back signed out has no player bar: nothing would be left to stop the
    // music with. The sign-in goes anyway when the core does not answer.
    await api.stop().catch((e) => console.error("Stop error:", e));
    window.location.reload();
  },
}));
