// The library's views against the sync: what they show follows a sync that ends while they are
// open, and an empty view says the library is being synced while it is.
import { act, cleanup, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SYNCING_TITLE } from "../base/EmptyText";
import { expectBackgroundSync } from "../base/librarySync";
import type { Album, Artist, CachedTrack, Genre, SyncStatus } from "../base/types";
import { resetCoverMemoForTests } from "../base/widgets/CoverImage";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { ArtistsSidebar } from "./ArtistsSidebar";
import { GenresView } from "./GenresView";
import { useLibraryStore } from "./libraryStore";
import { RatedView } from "./RatedView";
import { RecentlyPlayedView } from "./RecentlyPlayedView";
import { TracksView } from "./TracksView";
import { resetYearsCacheForTests, YearsView } from "./YearsView";

interface Library {
  tracks: CachedTrack[];
  albums: Album[];
  genres: Genre[];
  artists: Artist[];
}

let library: Library;
let statusHandlers: ((status: unknown) => void)[];

const track = (title: string): CachedTrack => ({ id: title, title, user_rating: 4 });
const album = (name: string): Album => ({ id: name, name, year: 2020 });
const genre = (value: string): Genre => ({ value, song_count: 1, album_count: 1 });
const artist = (name: string): Artist => ({ id: name, name });

const page = <T,>(list: T[], a: Record<string, unknown>) => list.slice(a.offset as number, (a.offset as number) + (a.limit as number));

beforeEach(async () => {
  resetFrameStores();
  resetYearsCacheForTests();
  resetCoverMemoForTests();
  library = { tracks: [], albums: [], genres: [], artists: [] };
  installBridge({
    get_all_tracks: (a) => page(library.tracks, a),
    get_cached_tracks_by_rating: (a) => page(library.tracks, a),
    get_cached_tags_for_tracks: () => [],
    get_all_albums: () => [...library.albums],
    get_album_list: () => [...library.albums],
    get_genres: () => [...library.genres],
    get_artists: () => [...library.artists],
    get_cover_art_cached: () => "data:,",
    sync_library: () => "Synced 1 artists, 1 albums, 1 tracks",
    sync_playlists_to_cache: () => 0,
  });
  statusHandlers = [];
  window.__HALVO__!.listen = (event, handler) => {
    if (event === "sync-status") statusHandlers.push(handler);
    return Promise.resolve(async () => {});
  };
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
  // Signed in: the background sync walks the library in a moment.
  expectBackgroundSync();
  await flush();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function show(ui: ReactElement) {
  render(ui);
  await act(flush);
}

async function status(syncing: boolean) {
  const s: SyncStatus = { syncing, progress: syncing ? 0 : 1, message: syncing ? "Starting full sync…" : "" };
  await act(async () => {
    for (const h of statusHandlers) h(s);
    await flush();
  });
}

const endings: [string, () => Promise<void>][] = [
  ["the background sync's walk", () => status(false)],
  ["a sync from the settings", () => act(() => useLibraryStore.getState().syncLibrary())],
];

/** Each view, what it lists, and how an item shows in it. */
const views: [string, () => ReactElement, (l: Library, name: string) => void][] = [
  ["Tracks", () => <TracksView />, (l, name) => l.tracks.push(track(name))],
  ["Rated", () => <RatedView />, (l, name) => l.tracks.push(track(name))],
  ["Years", () => <YearsView />, (l, name) => l.albums.push(album(name))],
  ["Genres", () => <GenresView />, (l, name) => l.genres.push(genre(name))],
  ["Albums", () => <RecentlyPlayedView />, (l, name) => l.albums.push(album(name))],
  ["Artists", () => <ArtistsSidebar />, (l, name) => l.artists.push(artist(name))],
];

describe("a sync that ends", () => {
  it.each(views.flatMap(([view, ui, add]) => endings.map(([end, run]) => [view, end, ui, add, run] as const)))(
    "%s shows what %s brought",
    async (_v, _e, ui, add, endSync) => {
      add(library, "Early");
      await show(ui());
      expect(screen.getByText("Early")).toBeTruthy();
      add(library, "Late");
      await status(true);
      expect(screen.queryByText("Late")).toBeNull();
      await endSync();
      await act(flush);
      expect(screen.getByText("Early")).toBeTruthy();
      expect(screen.getByText("Late")).toBeTruthy();
    },
  );

  it("has the years asked for again when the view opens after it", async () => {
    library.albums = [album("Early")];
    await show(<YearsView />);
    cleanup();
    library.albums.push(album("Late"));
    await show(<YearsView />);
    expect(screen.queryByText("Late")).toBeNull();
    cleanup();
    await status(false);
    await show(<YearsView />);
    expect(screen.getByText("Late")).toBeTruthy();
  });
});

describe("an empty view while the library is synced", () => {
  it.each<[string, () => ReactElement, string]>([
    ["Tracks", () => <TracksView />, "No tracks in library."],
    ["Rated", () => <RatedView />, "No rated tracks yet."],
    ["Years", () => <YearsView />, "No albums found. Sync your library first in Settings."],
    ["Genres", () => <GenresView />, "No genres found."],
  ])("%s says the library is being synced from sign-in until the walk ends", async (_n, ui, emptyText) => {
    const shows = (text: string) => document.body.textContent!.includes(text);
    // Signed in: the first walk starts some seconds later.
    await show(ui());
    expect([shows(SYNCING_TITLE), shows(emptyText)]).toEqual([true, false]);
    await status(true);
    expect([shows(SYNCING_TITLE), shows(emptyText)]).toEqual([true, false]);
    // The walk found nothing: the library is empty.
    await status(false);
    expect([shows(SYNCING_TITLE), shows(emptyText)]).toEqual([false, true]);
    // A sync from the settings says so again while it runs.
    let release!: (v: string) => void;
    installBridgeSync(() => new Promise((r) => (release = r)));
    const sync = useLibraryStore.getState().syncLibrary();
    await act(flush);
    expect(shows(SYNCING_TITLE)).toBe(true);
    await act(async () => {
      release("Synced 0 artists, 0 albums, 0 tracks");
      await sync;
      await flush();
    });
    expect([shows(SYNCING_TITLE), shows(emptyText)]).toEqual([false, true]);
  });
});

/** Replaces the answer of the settings' sync, keeping the rest of the stand-in. */
function installBridgeSync(answer: () => unknown) {
  const bridge = window.__HALVO__!;
  const invoke = bridge.invoke;
  window.__HALVO__ = { ...bridge, invoke: (cmd, args) => (cmd === "sync_library" ? Promise.resolve(answer()) : invoke(cmd, args)) };
}
