// The automatic sign-in at page start, from the saved address, user name and password.
import { readPassword } from "../base/secrets";
import { readSavedSignIn, useSessionStore } from "./sessionStore";

let started = false;

/**
 * Runs once per page life: React's strict mode mounts the frame twice, and a second read of the
 * password must not lead to a second `connect`.
 */
export function startAutoSignIn(): void {
  if (started) return;
  started = true;
  const { url, username } = readSavedSignIn();
  readPassword()
    .then((password) => {
      if (!url || !username || !password) return;
      const session = useSessionStore.getState();
      if (session.connected) return;
      void session.connect(url, username, password);
    })
    .catch((e) => console.error("Read password error:", e));
}

/** For tests: a freshly loaded page. */
export function resetAutoSignInForTests(): void {
  started = false;
}
