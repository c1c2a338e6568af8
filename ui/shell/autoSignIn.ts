// The automatic sign-in at page start, from the saved address, user name and password.
import { useNavStore, SERVER_URL_KEY, USERNAME_KEY } from "./navStore";
import { readPassword } from "./secrets";

let started = false;

/**
 * Runs once per page life: React's strict mode mounts the frame twice, and a second read of the
 * password must not lead to a second `connect`.
 */
export function startAutoSignIn(): void {
  if (started) return;
  started = true;
  const url = localStorage.getItem(SERVER_URL_KEY);
  const username = localStorage.getItem(USERNAME_KEY);
  readPassword()
    .then((password) => {
      if (!url || !username || !password) return;
      const nav = useNavStore.getState();
      if (nav.connected) return;
      void nav.connect(url, username, password);
    })
    .catch((e) => console.error("Read password error:", e));
}

/** For tests: a freshly loaded page. */
export function resetAutoSignInForTests(): void {
  started = false;
}
