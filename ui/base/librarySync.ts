// What the views need to know to keep what they show current: whether the library is being
// synced, and counters that go up when a sync ends and when the page records a play. A view
// that keeps an answer notes the counters it was asked under and asks again once they moved.
import { create } from "zustand";
import { onAccountSwitch } from "./account";
import { listen } from "./halvo";
import { useOnStoreChange } from "./storeChange";
import type { SyncStatus } from "./types";

export interface LibrarySyncState {
  /**
   * The background sync walks the library, or is about to: set by a sign-in (the core starts
   * its first walk a few seconds later) and by the core's statuses, cleared when a walk ends.
   */
  backgroundSync: boolean;
  /** Syncs started from the settings screen and not yet ended. */
  manualSyncs: number;
  /**
   * How many syncs have ended since the page loaded, completed or failed, and how many times
   * another account's library has taken the place of the one shown: each time, what the views
   * show is asked for again.
   */
  syncsEnded: number;
  /** How many plays the page has recorded since it loaded. */
  playsRecorded: number;
}

export const useLibrarySyncStore = create<LibrarySyncState>(() => ({
  backgroundSync: false,
  manualSyncs: 0,
  syncsEnded: 0,
  playsRecorded: 0,
}));

/** Whether the library's cache is being filled right now (or will be in a moment). */
export const selectLibrarySyncing = (s: LibrarySyncState) => s.backgroundSync || s.manualSyncs > 0;

function syncEnded(change: Partial<LibrarySyncState> = {}): void {
  useLibrarySyncStore.setState((s) => ({ ...change, syncsEnded: s.syncsEnded + 1 }));
}

onAccountSwitch(() => syncEnded());

let following = false;

/**
 * After a successful sign-in: the background sync walks the library shortly. Listens to its
 * statuses for the rest of the page's life (once, however often the user signs in).
 */
export function expectBackgroundSync(): void {
  useLibrarySyncStore.setState({ backgroundSync: true });
  if (following) return;
  following = true;
  listen<SyncStatus>("sync-status", (status) => {
    if (status.syncing) useLibrarySyncStore.setState({ backgroundSync: true });
    else syncEnded({ backgroundSync: false });
  }).catch(() => {
    following = false;
  });
}

/** Runs a sync the user started; the views refresh when it ends, whether or not it succeeded. */
export async function runManualSync<T>(sync: () => Promise<T>): Promise<T> {
  useLibrarySyncStore.setState((s) => ({ manualSyncs: s.manualSyncs + 1 }));
  try {
    return await sync();
  } finally {
    syncEnded({ manualSyncs: useLibrarySyncStore.getState().manualSyncs - 1 });
  }
}

/** A play has been written to the local history. */
export function notePlayRecorded(): void {
  useLibrarySyncStore.setState((s) => ({ playsRecorded: s.playsRecorded + 1 }));
}

/** The counters as they stand: a stamp for an answer asked for now. */
export function libraryStamp(): { syncsEnded: number; playsRecorded: number } {
  const { syncsEnded, playsRecorded } = useLibrarySyncStore.getState();
  return { syncsEnded, playsRecorded };
}

export const selectSyncsEnded = (s: LibrarySyncState) => s.syncsEnded;
export const selectPlaysRecorded = (s: LibrarySyncState) => s.playsRecorded;

/** Calls the newest `handler` after each sync that ends while the calling component is mounted. */
export function useSyncEnded(handler: () => void): void {
  useOnStoreChange(useLibrarySyncStore, selectSyncsEnded, handler);
}

/** For tests: a freshly loaded page. */
export function resetLibrarySyncForTests(): void {
  following = false;
  useLibrarySyncStore.setState(useLibrarySyncStore.getInitialState(), true);
}
