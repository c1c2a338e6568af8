// The background sync's progress as the core reports it with its sync-status event: the status
// while a walk runs, none otherwise. One listener feeds it, held by the player bar while the bar
// is shown; events sent while it is not are missed.
import { create } from "zustand";
import { listen } from "../base/halvo";
import type { SyncStatus } from "../base/types";

export interface SyncStatusState {
  status: SyncStatus | null;
}

export const useSyncStatusStore = create<SyncStatusState>(() => ({ status: null }));

export const selectSyncStatus = (s: SyncStatusState) => s.status;

/**
 * Listens to the core's sync-status events until the returned function is called, which also
 * forgets the last status: a bar shown again starts without one.
 */
export function followSyncStatus(): () => void {
  let live = true;
  let unlisten: (() => Promise<void>) | null = null;
  listen<SyncStatus>("sync-status", (s) => {
    if (live) useSyncStatusStore.setState({ status: s.syncing ? s : null });
  }).then(
    (off) => {
      if (live) unlisten = off;
      else void off();
    },
    () => {},
  );
  return () => {
    live = false;
    if (unlisten) void unlisten();
    useSyncStatusStore.setState({ status: null });
  };
}
