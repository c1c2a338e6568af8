// The statistics answers of this page load, one per period. A period is fetched once: its
// figures stay as they were first answered until the page is loaded again.
import { api } from "../base/api";
import type { LibraryStats } from "../base/types";

const statsByPeriod = new Map<string, LibraryStats>();
/** Requests under way, so that switching back and forth asks for a period only once. */
const pending = new Map<string, Promise<LibraryStats>>();

export function storedStats(period: string): LibraryStats | undefined {
  return statsByPeriod.get(period);
}

/** The period's statistics: the stored answer, or a new request whose answer is stored. */
export function fetchStats(period: string): Promise<LibraryStats> {
  const stored = statsByPeriod.get(period);
  if (stored) return Promise.resolve(stored);
  let request = pending.get(period);
  if (!request) {
    request = api.getStats(period).then(
      (stats) => {
        statsByPeriod.set(period, stats);
        pending.delete(period);
        return stats;
      },
      (e: unknown) => {
        pending.delete(period);
        throw e;
      },
    );
    pending.set(period, request);
  }
  return request;
}

/** For tests: a freshly loaded page. */
export function resetStatsForTests(): void {
  statsByPeriod.clear();
  pending.clear();
}
