// The account the page is signed in to: a server address and a user name. What the page keeps of
// one account (its assistant conversations, its lists, pictures known by the server's ids, its
// queue) is not shown to another: the modules that keep such things forget them when another
// account signs in on the same page.
import { create } from "zustand";

export const SERVER_URL_KEY = "hv_server_url";
export const USERNAME_KEY = "hv_username";

/** One account as text: the address as the core takes it (without trailing "/") and the user name. */
export function accountKey(url: string, username: string): string {
  return JSON.stringify([url.replace(/\/+$/, ""), username]);
}

/** The account of the saved sign-in; null when none is saved. */
export function savedAccount(): string | null {
  const url = localStorage.getItem(SERVER_URL_KEY);
  const username = localStorage.getItem(USERNAME_KEY);
  return url && username ? accountKey(url, username) : null;
}

export interface AccountState {
  /** The account of the last successful sign-in on this page; null before the first. */
  account: string | null;
}

export const useAccountStore = create<AccountState>(() => ({ account: null }));

export const selectAccount = (s: AccountState) => s.account;

/** After a successful sign-in. */
export function signedInAs(url: string, username: string): void {
  useAccountStore.setState({ account: accountKey(url, username) });
}

/** Calls `forget` whenever another account signs in after one was signed in on this page. */
export function onAccountSwitch(forget: () => void): () => void {
  return useAccountStore.subscribe((now, before) => {
    if (before.account !== null && now.account !== null && now.account !== before.account) forget();
  });
}
