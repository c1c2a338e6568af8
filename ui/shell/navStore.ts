// Where the user is: signed-in flag, the current view with its selections, and the back and
// forward history. Also owns the sign-in call and the manual library sync.
import { create } from "zustand";
import { api } from "./api";
import { errorText } from "./halvo";
import { PASSWORD_SECRET, saveSecret } from "./secrets";
import type { Album, AlbumDetail, Artist, ArtistDetail } from "./types";

export const SERVER_URL_KEY = "hv_server_url";
export const USERNAME_KEY = "hv_username";

export type ViewId =
  | "settings"
  | "albums"
  | "album-detail"
  | "artist-detail"
  | "tracks"
  | "rated"
  | "genres"
  | "genre-detail"
  | "years"
  | "stats"
  | "playlists"
  | "queue"
  | "artists";

export interface NavEntry {
  view: ViewId;
  selectedAlbum: AlbumDetail | null;
  selectedArtist: ArtistDetail | null;
  artistAlbums: AlbumDetail[];
  selectedGenre: string | null;
  selectedPlaylistName: string | null;
  scrollTop: number;
}

type ViewState = Omit<NavEntry, "scrollTop">;

export interface NavState extends ViewState {
  connected: boolean;
  artists: Artist[];
  albums: Album[];
  syncing: boolean;
  syncMessage: string;
  error: string | null;
  navStack: NavEntry[];
  navIndex: number;
  canGoBack: boolean;
  canGoForward: boolean;

  setView: (view: ViewId) => void;
  navigateToPlaylist: (name: string) => void;
  loadGenre: (name: string) => void;
  loadAlbum: (id: string) => Promise<void>;
  loadArtist: (id: string) => Promise<void>;
  loadArtists: () => Promise<void>;
  loadAlbums: (listType?: string) => Promise<void>;
  saveScrollTop: (px: number) => void;
  goBack: () => void;
  goForward: () => void;
  connect: (url: string, username: string, password: string) => Promise<void>;
  syncLibrary: () => Promise<void>;
  updateTrackRating: (trackId: string, rating: number) => void;
  updateAlbumRating: (albumId: string, rating: number) => void;
}

// Identity of a visit that survives the copies made when an entry is updated, so that late
// answers find the place they belong to.
const visitIds = new WeakMap<NavEntry, number>();
let nextVisitId = 1;

function updated(old: NavEntry, change: Partial<NavEntry>): NavEntry {
  const e = { ...old, ...change };
  const id = visitIds.get(old);
  if (id !== undefined) visitIds.set(e, id);
  return e;
}

function entry(view: ViewId, fields: Partial<NavEntry> = {}): NavEntry {
  const e: NavEntry = {
    view,
    selectedAlbum: null,
    selectedArtist: null,
    artistAlbums: [],
    selectedGenre: null,
    selectedPlaylistName: null,
    scrollTop: 0,
    ...fields,
  };
  visitIds.set(e, nextVisitId++);
  return e;
}

function viewOf(e: NavEntry): ViewState {
  return {
    view: e.view,
    selectedAlbum: e.selectedAlbum,
    selectedArtist: e.selectedArtist,
    artistAlbums: e.artistAlbums,
    selectedGenre: e.selectedGenre,
    selectedPlaylistName: e.selectedPlaylistName,
  };
}

function initialState() {
  const first = entry("settings");
  return {
    connected: false,
    ...viewOf(first),
    artists: [] as Artist[],
    albums: [] as Album[],
    syncing: false,
    syncMessage: "",
    error: null as string | null,
    navStack: [first],
    navIndex: 0,
    canGoBack: false,
    canGoForward: false,
  };
}

export const useNavStore = create<NavState>((set, get) => {
  const push = (e: NavEntry) => {
    const { navStack, navIndex } = get();
    const stack = [...navStack.slice(0, navIndex + 1), e];
    set({
      navStack: stack,
      navIndex: stack.length - 1,
      canGoBack: stack.length - 1 > 0,
      canGoForward: false,
      ...viewOf(e),
    });
  };

  return {
    ...initialState(),

    setView: (view) => push(entry(view)),
    navigateToPlaylist: (name) => push(entry("playlists", { selectedPlaylistName: name })),
    loadGenre: (name) => push(entry("genre-detail", { selectedGenre: name })),

    loadAlbum: async (id) => {
      try {
        const album = await api.getAlbum(id);
        push(entry("album-detail", { selectedAlbum: album }));
      } catch (e) {
        console.error("Load album error:", e);
      }
    },

    loadArtist: async (id) => {
      let artist: ArtistDetail;
      try {
        artist = await api.getArtist(id);
      } catch (e) {
        console.error("Load artist error:", e);
        return;
      }
      const pushed = entry("artist-detail", { selectedArtist: artist });
      push(pushed);
      try {
        const albums = await Promise.all((artist.album ?? []).map((a) => api.getAlbum(a.id)));
        // Store the albums with this visit only; the user may have moved on meanwhile.
        const { navStack, navIndex } = get();
        const visit = visitIds.get(pushed);
        const at = navStack.findIndex((e) => visitIds.get(e) === visit);
        if (at < 0) return;
        const stack = navStack.slice();
        stack[at] = updated(stack[at], { artistAlbums: albums });
        set(at === navIndex ? { navStack: stack, artistAlbums: albums } : { navStack: stack });
      } catch (e) {
        console.error("Load artist error:", e);
      }
    },

    loadArtists: async () => {
      try {
        set({ artists: await api.getArtists() });
      } catch (e) {
        console.error("Load artists error:", e);
      }
    },

    loadAlbums: async (listType = "newest") => {
      try {
        set({ albums: await api.getAlbumList(listType, 100, 0) });
      } catch (e) {
        console.error("Load albums error:", e);
      }
    },

    saveScrollTop: (px) => {
      const { navStack, navIndex } = get();
      const stack = navStack.slice();
      stack[navIndex] = updated(stack[navIndex], { scrollTop: px });
      set({ navStack: stack });
    },

    goBack: () => {
      const { navStack, navIndex } = get();
      if (navIndex === 0) return;
      const i = navIndex - 1;
      set({ navIndex: i, canGoBack: i > 0, canGoForward: true, ...viewOf(navStack[i]) });
    },

    goForward: () => {
      const { navStack, navIndex } = get();
      if (navIndex >= navStack.length - 1) return;
      const i = navIndex + 1;
      set({
        navIndex: i,
        canGoBack: true,
        canGoForward: i < navStack.length - 1,
        ...viewOf(navStack[i]),
      });
    },

    connect: async (url, username, password) => {
      set({ error: null });
      try {
        await api.connect(url, username, password);
      } catch (e) {
        set({ error: errorText(e) });
        return;
      }
      localStorage.setItem(SERVER_URL_KEY, url);
      localStorage.setItem(USERNAME_KEY, username);
      // The switch does not wait for the credential store; a failed save only costs the
      // automatic sign-in at the next start.
      saveSecret(PASSWORD_SECRET, password).catch((e) => console.error("Save password error:", e));
      const first = entry("albums");
      set({
        connected: true,
        ...viewOf(first),
        navStack: [first],
        navIndex: 0,
        canGoBack: false,
        canGoForward: false,
      });
    },

    syncLibrary: async () => {
      set({ syncing: true, syncMessage: "Syncing library..." });
      let sentence: string;
      try {
        sentence = await api.syncLibrary();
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

    updateTrackRating: (trackId, rating) => {
      const rate = (album: AlbumDetail): AlbumDetail => {
        if (!album.song?.some((s) => s.id === trackId)) return album;
        return { ...album, song: album.song.map((s) => (s.id === trackId ? { ...s, user_rating: rating } : s)) };
      };
      const { selectedAlbum, artistAlbums } = get();
      set({
        selectedAlbum: selectedAlbum ? rate(selectedAlbum) : null,
        artistAlbums: artistAlbums.map(rate),
      });
    },

    updateAlbumRating: (albumId, rating) => {
      const { selectedAlbum, artistAlbums } = get();
      set({
        selectedAlbum:
          selectedAlbum && selectedAlbum.id === albumId ? { ...selectedAlbum, user_rating: rating } : selectedAlbum,
        artistAlbums: artistAlbums.map((a) => (a.id === albumId ? { ...a, user_rating: rating } : a)),
      });
    },
  };
});

/** For tests: back to the state of a freshly loaded page. */
export function resetNavStoreForTests(): void {
  useNavStore.setState(initialState());
}
