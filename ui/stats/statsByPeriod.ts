// The statistics answers of this page load, one per period, each with the counts of ended syncs
// and recorded plays it was asked under. An answer stays good until a sync ends or a play is
// recorded; after that it may still be shown, but the period is asked for again.
import { api } from "../base/api";
import { libraryStamp } from "../base/librarySync";
import type { LibraryStats } from "../base/types";

type Stamp = ReturnType<typeof libraryStamp>;

interface Stamped<T> {
  value: T;
  stamp: Stamp;
}

const statsByPeriod = new Map<string, Stamped<LibraryStats>>();
/** Requests under way, so that switching back and forth asks for a period only once. */
const pending = new Map<string, Stamped<Promise<LibraryStats>>>();

const current = (stamp: Stamp) => {
  const now = libraryStamp();
  return stamp.syncsEnded === now.syncsEnded && stamp.playsRecorded === now.playsRecorded;
};

/** The last answer for the period, however old. */
export function storedStats(period: string): LibraryStats | undefined {
  return statsByPeriod.get(period)?.value;
}

/** Whether the stored answer for the period still holds: no sync ended, no play recorded since. */
export function statsCurrent(period: string): boolean {
  const stored = statsByPeriod.get(period);
  return stored !== undefined && current(stored.stamp);
}

/** The period's statistics: the stored answer while it holds, else a new request whose answer is stored. */
export function fetchStats(period: string): Promise<LibraryStats> {
  const stored = statsByPeriod.get(period);
  if (stored && current(stored.stamp)) return Promise.resolve(stored.value);
  const asked = pending.get(period);
  if (asked && current(asked.stamp)) return asked.value;
  const stamp = libraryStamp();
  const request = api.getStats(period).then(
    (stats) => {
      if (pending.get(period)?.value === request) pending.delete(period);
      // An answer overtaken by a newer request's stays out of the store.
      const newer = statsByPeriod.get(period);
      if (!newer || (newer.stamp.syncsEnded <= stamp.syncsEnded && newer.stamp.playsRecorded <= stamp.playsRecorded)) {
        statsByPeriod.set(period, { value: stats, stamp });
      }
      return stats;
    },
    (e: unknown) => {
      if (pending.get(period)?.value === request) pending.delete(period);
      throw e;
    },
  );
  pending.set(period, { value: request, stamp });
  return request;
}

/** For tests: a freshly loaded page. */
export function resetStatsForTests(): void {
  statsByPeriod.clear();
  pending.clear();
}
