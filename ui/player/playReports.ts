// The reports of the plays the page starts: to the server, whose failure is let go, and to the
// local play history, which the statistics count. A play the history could not take (a library
// that is busy or damaged) is not dropped: the user is told, the play is kept, also in local
// storage so that a restart does not lose it, and it is sent again later, oldest first.
import { api } from "../base/api";
import { notePlayRecorded } from "../base/librarySync";
import { reportFailure } from "../base/notices";
import type { Song } from "../base/types";

export const PENDING_PLAYS_KEY = "hv_pending_plays";
/** Beyond this many kept plays the oldest give way. */
export const MAX_PENDING_PLAYS = 1000;
/** The poll sends kept plays again at most this often; a recorded play sends them at once. */
export const PLAY_RETRY_INTERVAL_MS = 30000;

interface PendingPlay {
  trackId: string;
  /** When the play started, ms since the epoch. */
  at: number;
}

function isPendingPlay(v: unknown): v is PendingPlay {
  const p = v as PendingPlay;
  return typeof p === "object" && p !== null && typeof p.trackId === "string" && typeof p.at === "number";
}

export function pendingPlays(): PendingPlay[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(PENDING_PLAYS_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter(isPendingPlay) : [];
  } catch {
    return [];
  }
}

function storePending(list: PendingPlay[]): void {
  try {
    if (list.length === 0) localStorage.removeItem(PENDING_PLAYS_KEY);
    else localStorage.setItem(PENDING_PLAYS_KEY, JSON.stringify(list.slice(-MAX_PENDING_PLAYS)));
  } catch (e) {
    console.error("Could not keep the unrecorded plays:", e);
  }
}

let lastRetry = -Infinity;
let retrying = false;

/**
 * Sends the kept plays again, oldest first, stopping at the first that fails. Unless `now` is
 * true, only when the last try is long enough ago.
 */
export async function retryPendingPlays(now = false): Promise<void> {
  if (retrying || pendingPlays().length === 0) return;
  if (!now && Date.now() - lastRetry < PLAY_RETRY_INTERVAL_MS) return;
  retrying = true;
  lastRetry = Date.now();
  try {
    for (const play of pendingPlays()) {
      try {
        await api.recordPlay(play.trackId);
      } catch {
        return;
      }
      notePlayRecorded();
      // Read again: a play may have been kept while this one was on its way.
      const left = pendingPlays();
      const at = left.findIndex((p) => p.trackId === play.trackId && p.at === play.at);
      if (at >= 0) left.splice(at, 1);
      storePending(left);
    }
  } finally {
    retrying = false;
  }
}

/** Reports a play the page started, to the server and to the local history; neither is awaited. */
export function reportPlay(track: Song): void {
  const at = Date.now();
  api.scrobble(track.id).catch(() => {});
  api.recordPlay(track.id).then(
    () => {
      notePlayRecorded();
      void retryPendingPlays(true);
    },
    (e) => {
      console.error("Record play error:", e);
      storePending([...pendingPlays(), { trackId: track.id, at }]);
      reportFailure("Could not record the play, will try again", e);
    },
  );
}

/** Forgets the retry's timing; for tests that start from a fresh page. */
export function resetPlayRetry(): void {
  lastRetry = -Infinity;
  retrying = false;
}
