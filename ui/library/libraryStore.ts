// The library lists that the sidebar and the album grid show, and the manual library sync with
// its outcome line.
import { create } from "zustand";
import { onAccountSwitch } from "../base/account";
import { api } from "../base/api";
import { errorText } from "../base/halvo";
import { runManualSync } from "../base/librarySync";
import type { Album, Artist } from "../base/types";

export interface LibraryState {
  /** The artist list for the sidebar. */
  artists: Artist[];
  /** The album list for the album grid. */
  albums: Album[];
  /** True while a manual sync runs. */
  syncing: boolean;
  /** The outcome line of the last manual sync. */
  syncMessage: string;
  loadArtists: () => Promise<void>;
  loadAlbums: (listType?: string) => Promise<void>;
  syncLibrary: () => Promise<void>;
}

export const selectArtists = (s: LibraryState) => s.artists;
export const selectAlbums = (s: LibraryState) => s.albums;
export const selectSyncing = (s: LibraryState) => s.syncing;
export const selectSyncMessage = (s: LibraryState) => s.syncMessage;

// Each list keeps the answer of its newest request: a slow earlier answer arriving last must not
// replace it.
let artistsRequest = 0;
let albumsRequest = 0;

export const useLibraryStore = create<LibraryState>((set) => ({
  artists: [],
  albums: [],
  syncing: false,
  syncMessage: "",

  loadArtists: async () => {
    const request = ++artistsRequest;
    try {
      const artists = await api.getArtists();
      if (request === artistsRequest) set({ artists });
    } catch (e) {
      console.error("Load artists error:", e);
    }
  },

  loadAlbums: async (listType = "newest") => {
    const request = ++albumsRequest;
    try {
      const albums = await api.getAlbumList(listType, 100, 0);
      if (request === albumsRequest) set({ albums });
    } catch (e) {
      console.error("Load albums error:", e);
    }
  },

  syncLibrary: async () => {
    set({ syncing: true, syncMessage: "Syncing library..." });
    let sentence: string;
    try {
      sentence = await runManualSync(api.syncLibrary);
    } catch (e) {
      set({ syncing: false, syncMessage: "Sync failed: " + errorText(e) });
      return;
    }
    let suffix = "";
    try {
      const n = await api.syncPlaylistsToCache();
      suffix = ` ${n} ${n === 1 ? "playlist" : "playlists"} synced.`;
    } catch {
      // The playlist step's failure is not shown.
    }
    set({ syncing: false, syncMessage: `${sentence}.${suffix}` });
  },
}));

// The lists and the sync's outcome line were another account's.
onAccountSwitch(() => {
  artistsRequest++;
  albumsRequest++;
  useLibraryStore.setState({ artists: [], albums: [], syncMessage: "" });
});
