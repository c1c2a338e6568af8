// Puts the page's stores back to the state of a freshly loaded page.
import type { StoreApi, UseBoundStore } from "zustand";
import { useAccountStore } from "../base/account";
import { resetLibrarySyncForTests } from "../base/librarySync";
import { useLibraryStore } from "../library/libraryStore";
import { usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../base/navStore";
import { useNoticeStore } from "../base/notices";
import { useRatingsStore } from "../base/ratingsStore";
import { resetPlaysForTests } from "../player/playReports";
import { useSessionStore } from "../settings/sessionStore";
import { usePaletteStore } from "../palette/paletteStore";
import { useSelectionStore } from "../palette/selectionStore";
import { useSyncStatusStore } from "../player/syncStatusStore";
import { useTagsStore } from "../tags/tagsStore";

function reset<T>(store: UseBoundStore<StoreApi<T>>): void {
  store.setState(store.getInitialState(), true);
}

export function resetFrameStores(): void {
  reset(useAccountStore);
  reset(useSessionStore);
  reset(useNavStore);
  reset(useLibraryStore);
  reset(usePlayerStore);
  reset(useSelectionStore);
  reset(usePaletteStore);
  reset(useTagsStore);
  reset(useRatingsStore);
  reset(useSyncStatusStore);
  resetLibrarySyncForTests();
  for (const n of useNoticeStore.getState().notices) useNoticeStore.getState().dismiss(n.id);
  resetPlaysForTests();
}
