// The registry of views: for every view the navigation store can show, the page that draws it
// and, for the views the sidebar lists, its label, go-mode letter and icon. The router, the
// sidebar and the go-mode table are all made from it; a view missing here does not compile.
import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import {
  BarChartIcon,
  CalendarIcon,
  GridIcon,
  ListIcon,
  MusicIcon,
  SettingsIcon,
  StarIcon,
  TagIcon,
  UserIcon,
} from "../base/icons";
import type { ViewId } from "../base/navStore";
import { AlbumDetailView } from "../library/AlbumDetailView";
import { ArtistDetailView } from "../library/ArtistDetailView";
import { GenreDetailView } from "../library/GenreDetailView";
import { GenresView } from "../library/GenresView";
import { RatedView } from "../library/RatedView";
import { RecentlyPlayedView } from "../library/RecentlyPlayedView";
import { TracksView } from "../library/TracksView";
import { YearsView } from "../library/YearsView";
import { QueueView } from "../player/QueueView";
import { PlaylistsView } from "../playlists/PlaylistsView";
import { SettingsScreen } from "../settings/SettingsScreen";

/** The sidebar's groups: the library's views, and the tools below the search entry. */
export type SidebarSection = "library" | "tools";

export interface ViewEntry {
  page: ComponentType;
  /** The view's own sidebar entry; the detail views have none and are reached from others. */
  nav?: { label: string; letter: string; icon: ReactNode; section: SidebarSection };
  /** The sidebar entry that stays lit while this view shows. */
  under?: ViewId;
}

// The statistics view and its charts come in a chunk of their own, loaded when the view first
// opens: the start, and the sign-in screen a signed-out start shows, need none of it.
const StatsView = lazy(() => import("../stats/StatsView").then((m) => ({ default: m.StatsView })));

// Stands in for a view while its code loads: the empty page, with nothing that could flash.
function LoadingView() {
  return <div className="h-full" aria-busy="true" />;
}

function LazyStatsView() {
  return (
    <Suspense fallback={<LoadingView />}>
      <StatsView />
    </Suspense>
  );
}

function ArtistsHint() {
  return <h2 className="m-6 text-[20px] font-bold text-themed-primary">Select an artist from the sidebar</h2>;
}

/** In the sidebar's order within each section. */
export const VIEWS: Readonly<Record<ViewId, ViewEntry>> = {
  albums: { page: RecentlyPlayedView, nav: { label: "Albums", letter: "a", icon: <GridIcon />, section: "library" } },
  tracks: { page: TracksView, nav: { label: "Tracks", letter: "t", icon: <MusicIcon />, section: "library" } },
  artists: { page: ArtistsHint, nav: { label: "Artists", letter: "c", icon: <UserIcon />, section: "library" } },
  genres: { page: GenresView, nav: { label: "Genres", letter: "d", icon: <TagIcon />, section: "library" } },
  playlists: { page: PlaylistsView, nav: { label: "Playlists", letter: "l", icon: <ListIcon />, section: "library" } },
  rated: { page: RatedView, nav: { label: "Rated", letter: "r", icon: <StarIcon />, section: "library" } },
  years: { page: YearsView, nav: { label: "Years", letter: "y", icon: <CalendarIcon />, section: "library" } },
  stats: { page: LazyStatsView, nav: { label: "Stats", letter: "s", icon: <BarChartIcon />, section: "library" } },
  queue: { page: QueueView, nav: { label: "Queue", letter: "q", icon: <ListIcon />, section: "tools" } },
  settings: { page: SettingsScreen, nav: { label: "Settings", letter: "p", icon: <SettingsIcon />, section: "tools" } },
  "album-detail": { page: AlbumDetailView },
  "artist-detail": { page: ArtistDetailView, under: "artists" },
  "genre-detail": { page: GenreDetailView, under: "genres" },
};

export interface SidebarEntry {
  view: ViewId;
  label: string;
  letter: string;
  icon: ReactNode;
}

/** The sidebar entries of one section, in order. */
export function sidebarEntries(section: SidebarSection): SidebarEntry[] {
  return (Object.entries(VIEWS) as [ViewId, ViewEntry][]).flatMap(([view, { nav }]) =>
    nav && nav.section === section ? [{ view, label: nav.label, letter: nav.letter, icon: nav.icon }] : [],
  );
}

/** Whether the sidebar entry of `entry` is lit while `shown` is the current view. */
export function lights(entry: ViewId, shown: ViewId): boolean {
  return entry === shown || VIEWS[shown].under === entry;
}

/** Go-mode: the letter typed after g, to the view it opens. */
export const GO_KEYS: Readonly<Record<string, ViewId>> = Object.fromEntries(
  (Object.entries(VIEWS) as [ViewId, ViewEntry][]).flatMap(([view, { nav }]) => (nav ? [[nav.letter, view]] : [])),
);
