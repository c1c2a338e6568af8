// Ratings saved in the page. Each view keeps its own copy of the tracks it fetched; a view that
// shows tracks follows this store, so that a rating saved anywhere (the player bar, the queue,
// another list) shows in it too.
import { create } from "zustand";
import { useOnStoreChange } from "./storeChange";

export interface SavedRating {
  id: string;
  rating: number;
}

interface RatingsState {
  /** How many ratings the page has saved since it loaded. */
  version: number;
  /** The latest of them. */
  last: SavedRating | null;
}

export const useRatingsStore = create<RatingsState>(() => ({ version: 0, last: null }));

/** A rating the server and the library have taken. */
export function noteRatingSaved(id: string, rating: number): void {
  useRatingsStore.setState((s) => ({ version: s.version + 1, last: { id, rating } }));
}

/** Calls the newest `handler` with each rating saved while the calling component is mounted. */
export function useRatingSaved(handler: (saved: SavedRating) => void): void {
  useOnStoreChange(
    useRatingsStore,
    (s) => s.version,
    () => {
      const { last } = useRatingsStore.getState();
      if (last) handler(last);
    },
  );
}
