// Tag changes made in the page: a counter that goes up after each tag applied or removed and each
// playlist renamed, recoloured or deleted in the views, and once after an assistant's turn that
// applied tags. The views that show tags fetch them again when it moves. The background sync and
// the settings screen's sync leave it alone.
import { useOnStoreChange } from "../base/storeChange";
import { create } from "zustand";

export interface TagsState {
  /** How many tag changes the page has made since it loaded. */
  version: number;
}

export const useTagsStore = create<TagsState>(() => ({ version: 0 }));

export const selectTagsVersion = (s: TagsState) => s.version;

/** Tells the views that show tags that a view of the page changed tags or playlists. */
export function reportTagsChanged(): void {
  useTagsStore.setState((s) => ({ version: s.version + 1 }));
}

/** Calls the newest `handler` after every change while the calling component is mounted. */
export function useTagsChanged(handler: () => void): void {
  useOnStoreChange(useTagsStore, (s) => s.version, handler);
}
