// The frame: update banner, sidebar, toolbar, the current view, assistant panel, player bar and
// the overlays.
import { useEffect, useState, type ReactNode } from "react";
import { AgentPanel } from "../assistant/AgentPanel";
import { AgentToggleButton } from "../assistant/AgentToggleButton";
import { ChevronLeftIcon, ChevronRightIcon, SearchIcon } from "../base/icons";
import { chordLabel } from "../base/keys";
import { selectCanGoBack, selectCanGoForward, selectView, useNavStore, type ViewId } from "../base/navStore";
import { ContextMenu } from "../base/widgets/ContextMenu";
import { ErrorBoundary } from "../base/widgets/ErrorBoundary";
import { Notices } from "../base/widgets/Notices";
import { ArtistsSidebar } from "../library/ArtistsSidebar";
import { CommandPalette } from "../palette/CommandPalette";
import { usePaletteStore } from "../palette/paletteStore";
import { PlayerBar } from "../player/PlayerBar";
import { startAutoSignIn } from "../settings/autoSignIn";
import { selectConnected, useSessionStore } from "../settings/sessionStore";
import { NavItem } from "./NavItem";
import { createShortcutHandler } from "./shortcuts";
import { SignInNotice } from "./SignInNotice";
import { UpdateBanner } from "./UpdateBanner";
import { lights, sidebarEntries, VIEWS, type SidebarEntry } from "./views";

function CurrentView({ view }: { view: ViewId }) {
  const Page = VIEWS[view].page;
  return <Page />;
}

const LIBRARY = sidebarEntries("library");
const TOOLS_AFTER_SEARCH = sidebarEntries("tools");

function Sidebar({ view, goMode }: { view: ViewId; goMode: boolean }) {
  const setView = useNavStore((s) => s.setView);
  const openPalette = usePaletteStore((s) => s.openPalette);
  const item = (e: SidebarEntry) => (
    <NavItem
      key={e.view}
      icon={e.icon}
      active={lights(e.view, view)}
      onClick={() => setView(e.view)}
      shortcutKey={e.letter}
      goMode={goMode}
    >
      {e.label}
    </NavItem>
  );
  return (
    // In a window too short for the entries and a usable list of artists, the sidebar scrolls as a
    // whole and the list keeps room for a few artists.
    <aside className="flex w-56 shrink-0 flex-col overflow-y-auto border-r border-themed bg-themed-secondary">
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
            <span className="rounded bg-themed-tertiary px-1 text-[10px] text-themed-muted">{chordLabel("K")}</span>
          }
        >
          Search
        </NavItem>
        {TOOLS_AFTER_SEARCH.map(item)}
      </nav>
      {view !== "settings" && (
        <div className="mt-2 flex min-h-[150px] flex-1 flex-col border-top-themed">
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
      <SignInNotice />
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
      <Notices />
    </div>
  );
}
