// Where the user is: the current view with what it shows, and the back and forward history of
// such places with the scroll offset of each. The loaders here fetch a place and move to it.
import { create } from "zustand";
import { api } from "./api";
import type { AlbumDetail, ArtistDetail } from "./types";

/** The views; the app's registry of views gives each its page, and it does not compile without one. */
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
  /** The history, oldest first. */
  navStack: NavEntry[];
  navIndex: number;

  setView: (view: ViewId) => void;
  navigateToPlaylist: (name: string) => void;
  loadGenre: (name: string) => void;
  loadAlbum: (id: string) => Promise<void>;
  loadArtist: (id: string) => Promise<void>;
  saveScrollTop: (px: number) => void;
  goBack: () => void;
  goForward: () => void;
  /** Forgets the history: one fresh entry of `view`, nothing to go back or forward to. */
  startOver: (view: ViewId) => void;
  /** A rating saved elsewhere, shown on every place of the history that holds the track or album. */
  updateTrackRating: (trackId: string, rating: number) => void;
  updateAlbumRating: (albumId: string, rating: number) => void;
}

export const selectView = (s: NavState) => s.view;
export const selectCanGoBack = (s: NavState) => s.navIndex > 0;
export const selectCanGoForward = (s: NavState) => s.navIndex < s.navStack.length - 1;
/** The offset the current place saved, for its view to scroll to when it is shown again. */
export const selectSavedScrollTop = (s: NavState) => s.navStack[s.navIndex].scrollTop;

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

/** The history as one fresh entry. */
function onlyEntry(view: ViewId) {
  const first = entry(view);
  return { ...viewOf(first), navStack: [first], navIndex: 0 };
}

export const useNavStore = create<NavState>((set, get) => {
  const push = (e: NavEntry) => {
    const { navStack, navIndex } = get();
    const stack = [...navStack.slice(0, navIndex + 1), e];
    set({ navStack: stack, navIndex: stack.length - 1, ...viewOf(e) });
  };

  const moveTo = (i: number) => set({ navIndex: i, ...viewOf(get().navStack[i]) });

  /**
   * Every album that a place of the history holds, through `rate`, which answers the album
   * itself when it has nothing to change: a place reached by Back or Forward shows what was
   * saved while it was out of view.
   */
  const rateEverywhere = (rate: (album: AlbumDetail) => AlbumDetail) => {
    const rateAll = (albums: AlbumDetail[]) => {
      const out = albums.map(rate);
      return out.some((a, i) => a !== albums[i]) ? out : albums;
    };
    const { navStack, navIndex } = get();
    const stack = navStack.map((e) => {
      const selectedAlbum = e.selectedAlbum && rate(e.selectedAlbum);
      const artistAlbums = rateAll(e.artistAlbums);
      return selectedAlbum === e.selectedAlbum && artistAlbums === e.artistAlbums ? e : updated(e, { selectedAlbum, artistAlbums });
    });
    if (stack.some((e, i) => e !== navStack[i])) set({ navStack: stack, ...viewOf(stack[navIndex]) });
  };

  return {
    ...onlyEntry("settings"),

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

    saveScrollTop: (px) => {
      const { navStack, navIndex } = get();
      const stack = navStack.slice();
      stack[navIndex] = updated(stack[navIndex], { scrollTop: px });
      set({ navStack: stack });
    },

    goBack: () => {
      const { navIndex } = get();
      if (navIndex > 0) moveTo(navIndex - 1);
    },

    goForward: () => {
      const { navStack, navIndex } = get();
      if (navIndex < navStack.length - 1) moveTo(navIndex + 1);
    },

    startOver: (view) => set(onlyEntry(view)),

    updateTrackRating: (trackId, rating) => {
      const rate = (album: AlbumDetail): AlbumDetail => {
        if (!album.song?.some((s) => s.id === trackId)) return album;
        return { ...album, song: album.song.map((s) => (s.id === trackId ? { ...s, user_rating: rating } : s)) };
      };
      rateEverywhere(rate);
    },

    updateAlbumRating: (albumId, rating) => {
      rateEverywhere((album) => (album.id === albumId ? { ...album, user_rating: rating } : album));
    },
  };
});
