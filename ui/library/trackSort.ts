// The sort of the Tracks view: one field and a direction.

export type SortDirection = "asc" | "desc";
export type TrackSortField = "title" | "artist" | "user_rating" | "play_count" | "created";

export interface TrackSort {
  field: TrackSortField;
  direction: SortDirection;
}

export const INITIAL_TRACK_SORT: TrackSort = { field: "title", direction: "asc" };

/** Fields whose first useful order is the highest first. */
const DESCENDING_FIRST: ReadonlySet<TrackSortField> = new Set(["user_rating", "play_count", "created"]);

/** The sort after a click on `field`: the active field flips, another one starts in its own order. */
export function nextSort(current: TrackSort, field: TrackSortField): TrackSort {
  if (field === current.field) return { field, direction: current.direction === "asc" ? "desc" : "asc" };
  return { field, direction: DESCENDING_FIRST.has(field) ? "desc" : "asc" };
}

/** A list's identity for a sort: a new one starts the list over. */
export function trackSortKey(sort: TrackSort): string {
  return `tracks-${sort.field}-${sort.direction}`;
}
