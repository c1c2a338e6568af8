// The plays as the page learns of them. The core records every track that starts playing in the
// local play history and reports it to the server, whoever started it; it keeps a play its
// library could not take and writes it later at its own time. The poll brings its counts: the
// views that show plays refresh when more were recorded, and the user is told when one could not
// be.
import { api } from "../base/api";
import { notePlayRecorded } from "../base/librarySync";
import { reportFailure } from "../base/notices";
import type { PlayCounts } from "../base/types";

let seen: PlayCounts | null = null;

/** Takes the core's counts from a poll. The first poll of a page only notes where they stand. */
export function followPlays(counts: PlayCounts | undefined): void {
  if (!counts) return;
  const before = seen;
  seen = counts;
  if (!before) return;
  if (counts.recorded > before.recorded) notePlayRecorded();
  if (counts.failed > before.failed) {
    reportFailure("Could not record the play, will try again", counts.lastError);
  }
}

/** Where earlier versions of the page kept the plays the history had refused: no account, no library. */
export const OLD_KEPT_PLAYS_KEY = "hv_pending_plays";

interface OldKeptPlay {
  trackId: string;
  /** When the play started, ms since the epoch. */
  at: number;
}

function isOldKeptPlay(v: unknown): v is OldKeptPlay {
  const p = v as OldKeptPlay;
  return typeof p === "object" && p !== null && typeof p.trackId === "string" && Number.isFinite(p.at);
}

function oldKeptPlays(): OldKeptPlay[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(OLD_KEPT_PLAYS_KEY) ?? "[]");
    return Array.isArray(stored) ? stored.filter(isOldKeptPlay) : [];
  } catch {
    return [];
  }
}

/** The play history's own form of a time: UTC, "YYYY-MM-DD HH:MM:SS". */
function historyTime(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19).replace("T", " ");
}

/**
 * After a sign-in: the plays an earlier page kept go to the core, oldest first at their own times,
 * only when `sameAccount` (the account that signed in is the one the page had saved); otherwise
 * they are dropped. Either way the page keeps none afterwards. The core keeps any its library
 * refuses.
 */
export async function settleOldKeptPlays(sameAccount: boolean): Promise<void> {
  const plays = sameAccount ? oldKeptPlays() : [];
  localStorage.removeItem(OLD_KEPT_PLAYS_KEY);
  for (const play of plays) {
    await api.recordPlay(play.trackId, historyTime(play.at)).catch(() => {});
  }
}

/** For tests: a freshly loaded page. */
export function resetPlaysForTests(): void {
  seen = null;
}
