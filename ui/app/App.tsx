// The frame: update banner, sidebar, toolbar, the current view, assistant panel, player bar and
// the overlays.
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { AgentPanel } from "../assistant/AgentPanel";
import { AgentToggleButton } from "../assistant/AgentToggleButton";
import { AlbumDetailView } from "../library/AlbumDetailView";
import { ArtistDetailView } from "../library/ArtistDetailView";
import { ArtistsSidebar } from "../library/ArtistsSidebar";
import { GenreDetailView } from "../library/GenreDetailView";
import { GenresView } from "../library/GenresView";
import { RatedView } from "../library/RatedView";
import { RecentlyPlayedView } from "../library/RecentlyPlayedView";
import { TracksView } from "../library/TracksView";
import { YearsView } from "../library/YearsView";
import { PlayerBar } from "../player/PlayerBar";
import { QueueView } from "../player/QueueView";
import { CommandPalette } from "../palette/CommandPalette";
import { PlaylistsView } from "../playlists/PlaylistsView";
import { usePaletteStore } from "../palette/paletteStore";
import { startAutoSignIn } from "../settings/autoSignIn";
import {
  BarChartIcon,
  CalendarIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  GridIcon,
  ListIcon,
  MusicIcon,
  SearchIcon,
  SettingsIcon,
  StarIcon,
  TagIcon,
  UserIcon,
} from "../base/icons";
import { NavItem } from "./NavItem";
import { selectCanGoBack, selectCanGoForward, selectView, useNavStore, type ViewId } from "../base/navStore";
import { selectConnected, useSessionStore } from "../settings/sessionStore";
import { SettingsScreen } from "../settings/SettingsScreen";
import { createShortcutHandler } from "./shortcuts";
import { UpdateBanner } from "./UpdateBanner";
import { ContextMenu } from "../base/widgets/ContextMenu";
import { ErrorBoundary } from "../base/widgets/ErrorBoundary";

// The statistics view and its charts come in a chunk of their own, loaded when the view first
// opens: the start, and the sign-in screen a signed-out start shows, need none of it.
const StatsView = lazy(() => import("../stats/StatsView").then((m) => ({ default: m.StatsView })));

// Stands in for a view while its code loads: the empty page, with nothing that could flash.
function LoadingView() {
  return <div className="h-full" aria-busy="true" />;
}

function ArtistsHint() {
  return <h2 className="m-6 text-[20px] font-bold text-themed-primary">Select an artist from the sidebar</h2>;
}

function CurrentView({ view }: { view: ViewId }) {
  switch (view) {
    case "settings":
      return <SettingsScreen />;
    case "albums":
      return <RecentlyPlayedView />;
    case "album-detail":
      return <AlbumDetailView />;
    case "artist-detail":
      return <ArtistDetailView />;
    case "tracks":
      return <TracksView />;
    case "rated":
      return <RatedView />;
    case "genres":
      return <GenresView />;
    case "genre-detail":
      return <GenreDetailView />;
    case "years":
      return <YearsView />;
    case "stats":
      return (
        <Suspense fallback={<LoadingView />}>
          <StatsView />
        </Suspense>
      );
    case "playlists":
      return <PlaylistsView />;
    case "queue":
      return <QueueView />;
    case "artists":
      return <ArtistsHint />;
    default:
      return null;
  }
}

interface Entry {
  label: string;
  view: ViewId;
  letter: string;
  icon: ReactNode;
  activeOn: readonly ViewId[];
}

const LIBRARY: readonly Entry[] = [
  { label: "Albums", view: "albums", letter: "a", icon: <GridIcon />, activeOn: ["albums"] },
  { label: "Tracks", view: "tracks", letter: "t", icon: <MusicIcon />, activeOn: ["tracks"] },
  { label: "Artists", view: "artists", letter: "c", icon: <UserIcon />, activeOn: ["artists", "artist-detail"] },
  { label: "Genres", view: "genres", letter: "d", icon: <TagIcon />, activeOn: ["genres", "genre-detail"] },
  { label: "Playlists", view: "playlists", letter: "l", icon: <ListIcon />, activeOn: ["playlists"] },
  { label: "Rated", view: "rated", letter: "r", icon: <StarIcon />, activeOn: ["rated"] },
  { label: "Years", view: "years", letter: "y", icon: <CalendarIcon />, activeOn: ["years"] },
  { label: "Stats", view: "stats", letter: "s", icon: <BarChartIcon />, activeOn: ["stats"] },
];

const TOOLS_AFTER_SEARCH: readonly Entry[] = [
  { label: "Queue", view: "queue", letter: "q", icon: <ListIcon />, activeOn: ["queue"] },
  { label: "Settings", view: "settings", letter: "p", icon: <SettingsIcon />, activeOn: ["settings"] },
];

function Sidebar({ view, goMode }: { view: ViewId; goMode: boolean }) {
  const setView = useNavStore((s) => s.setView);
  const openPalette = usePaletteStore((s) => s.openPalette);
  const item = (e: Entry) => (
    <NavItem
      key={e.view}
      icon={e.icon}
      active={e.activeOn.includes(view)}
      onClick={() => setView(e.view)}
      shortcutKey={e.letter}
      goMode={goMode}
    >
      {e.label}
    </NavItem>
  );
  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-themed bg-themed-secondary">
      <h1 className="px-4 pb-1 pt-6 text-[13px] font-bold tracking-[-0.025em] text-themed-primary">Halvo</h1>
      <nav className="flex flex-col gap-[2px] px-3">
        <div className="section-label">Library</div>
        {LIBRARY.map(item)}
        <div className="section-label">Tools</div>
        <NavItem
          icon={<SearchIcon />}
          active={false}
          onClick={openPalette}
          goMode={goMode}
          trailing={
            <span className="rounded bg-themed-tertiary px-1 text-[10px] text-themed-muted">
              <span>⌘</span>
              <span>K</span>
            </span>
          }
        >
          Search
        </NavItem>
        {TOOLS_AFTER_SEARCH.map(item)}
      </nav>
      {view !== "settings" && (
        <div className="mt-2 flex min-h-0 flex-1 flex-col border-top-themed">
          <ArtistsSidebar />
        </div>
      )}
    </aside>
  );
}

function HistoryButton({ label, enabled, onClick, children }: { label: string; enabled: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={!enabled}
      onClick={onClick}
      className="nav-item rounded-md p-1 disabled:cursor-default disabled:opacity-25"
    >
      {children}
    </button>
  );
}

export function App() {
  const view = useNavStore(selectView);
  // Any move to a place, also one of the same view, tries a failed view again.
  const place = useNavStore((s) => `${s.navIndex} ${s.view}`);
  const connected = useSessionStore(selectConnected);
  const canGoBack = useNavStore(selectCanGoBack);
  const canGoForward = useNavStore(selectCanGoForward);
  const goBack = useNavStore((s) => s.goBack);
  const goForward = useNavStore((s) => s.goForward);
  const [goMode, setGoMode] = useState(false);

  useEffect(() => {
    const handler = createShortcutHandler(setGoMode);
    window.addEventListener("keydown", handler.onKeyDown);
    return () => {
      window.removeEventListener("keydown", handler.onKeyDown);
      handler.dispose();
      setGoMode(false);
    };
  }, []);

  useEffect(() => {
    startAutoSignIn();
  }, []);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-themed-primary">
      <UpdateBanner />
      <div className="flex min-h-0 flex-1">
        {connected && <Sidebar view={view} goMode={goMode} />}
        <main className="flex min-w-0 flex-1 flex-col">
          {connected && (
            <div className="flex shrink-0 items-center gap-1 px-4 pt-3">
              <HistoryButton label="Go back" enabled={canGoBack} onClick={goBack}>
                <ChevronLeftIcon size={16} />
              </HistoryButton>
              <HistoryButton label="Go forward" enabled={canGoForward} onClick={goForward}>
                <ChevronRightIcon size={16} />
              </HistoryButton>
              <div className="ml-auto">
                <AgentToggleButton />
              </div>
            </div>
          )}
          <div className="min-h-0 flex-1 overflow-hidden">
            <ErrorBoundary message="This view ran into a problem and cannot be shown." resetKey={place}>
              <CurrentView view={view} />
            </ErrorBoundary>
          </div>
        </main>
        {connected && <AgentPanel />}
      </div>
      {connected && <PlayerBar />}
      <CommandPalette />
      <ContextMenu />
    </div>
  );
}
