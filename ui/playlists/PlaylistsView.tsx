// The cached playlists that serve as tags: browse them, open one as a track list, rename,
// recolour or delete it.
import { useCallback, useEffect, useRef, useState } from "react";
import { EmptyText } from "../base/EmptyText";
import { countOf } from "../base/plural";
import { TrackList } from "../library/TrackList";
import { api } from "../base/api";
import { reportFailure } from "../base/notices";
import { useNavStore } from "../base/navStore";
import type { PlaylistSummary } from "../base/types";
import { useEscapeKey } from "../base/widgets/useEscapeKey";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { chordLabel } from "../base/keys";
import { ColorDot } from "../tags/ColorDot";
import { dotColorClass, tagColors } from "../tags/tagColors";
import { reportTagsChanged, useTagsChanged } from "../tags/tagsStore";

type Area = "sidebar" | "tracks";

const byLowerName = (a: PlaylistSummary, b: PlaylistSummary) => {
  const x = a.name.toLowerCase();
  const y = b.name.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
};

const HEADER_BUTTON = "btn-outline-themed rounded-md px-3 py-1 text-[12px] hover:text-themed-primary";

export const playlistSubtitle = (count: number, hasMore: boolean) =>
  countOf(count, "track") + (hasMore ? " · scroll for more" : "");

/** The cached playlists by name; none when they cannot be read. */
async function fetchPlaylists(): Promise<PlaylistSummary[]> {
  let list: PlaylistSummary[];
  try {
    list = (await api.listCachedPlaylists()) ?? [];
  } catch {
    list = [];
  }
  return [...list].sort(byLowerName);
}

export function PlaylistsView() {
  const [playlists, setPlaylists] = useState<PlaylistSummary[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [confirmDeleteId, setConfirmDeleteId] = useState<string | null>(null);
  const [colorMenuOpen, setColorMenuOpen] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const [area, setArea] = useState<Area>("sidebar");
  const [takenOver, setTakenOver] = useState<string | null>(null);
  // The rename in progress, read by the commit so that Enter and the following blur commit once.
  const editing = useRef<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const wantedName = useNavStore((s) => s.selectedPlaylistName);
  // The colour menu and the delete question close on Escape; the keyboard's focus in them goes
  // back to the button that opened them.
  const colorMenu = useRef<HTMLDivElement>(null);
  const colorButton = useRef<HTMLButtonElement>(null);
  const question = useRef<HTMLSpanElement>(null);
  const focusDeleteButton = useRef(false);
  const hadFocus = (el: HTMLElement | null) => el !== null && el.contains(document.activeElement);
  const closeColorMenu = () => {
    if (hadFocus(colorMenu.current)) colorButton.current?.focus();
    setColorMenuOpen(false);
  };
  const closeQuestion = () => {
    focusDeleteButton.current = hadFocus(question.current);
    setConfirmDeleteId(null);
  };
  useEscapeKey(colorMenuOpen, closeColorMenu);
  useEscapeKey(confirmDeleteId !== null, closeQuestion);

  const load = useCallback(() => fetchPlaylists().then(setPlaylists), []);

  useEffect(() => {
    void fetchPlaylists().then(setPlaylists);
  }, []);
  useTagsChanged(() => void load());

  // A playlist asked for by name (a tag pill, a link) is selected once the list holds it.
  if (wantedName && playlists.length > 0 && wantedName !== takenOver) {
    const wanted = wantedName.toLowerCase();
    const match = playlists.find((p) => p.name.toLowerCase() === wanted);
    if (match) {
      setSelectedId(match.id);
      setArea("tracks");
      setTakenOver(wantedName);
    }
  }

  const selected = playlists.find((p) => p.id === selectedId) ?? null;

  const select = (p: PlaylistSummary) => {
    setSelectedId(p.id);
    setConfirmDeleteId(null);
    setColorMenuOpen(false);
    setArea("tracks");
  };

  const nav = useListKeyboardNav({
    itemCount: playlists.length,
    onActivate: (i) => {
      const p = playlists[i];
      if (p) select(p);
    },
    scrollRef: listRef,
    enabled: area === "sidebar",
  });

  const startRename = (p: PlaylistSummary) => {
    editing.current = p.id;
    setEditingId(p.id);
    setRenameText(p.name);
    setConfirmDeleteId(null);
    setColorMenuOpen(false);
  };

  const endRename = () => {
    editing.current = null;
    setEditingId(null);
  };

  const commitRename = async () => {
    const id = editing.current;
    if (id === null) return;
    endRename();
    const current = playlists.find((p) => p.id === id);
    const name = renameText.trim();
    if (!current || !name || name === current.name) return;
    try {
      await api.renamePlaylist(id, name);
      setPlaylists((list) => list.map((p) => (p.id === id ? { ...p, name } : p)));
      reportTagsChanged();
    } catch (e) {
      console.error("rename playlist failed", e);
      reportFailure("Could not rename the playlist", e);
      // A playlist that another client deleted has left the cache: it leaves the list too.
      const list = await fetchPlaylists();
      setPlaylists(list);
      if (!list.some((p) => p.id === id)) reportTagsChanged();
    }
  };

  const setColor = async (id: string, color: string) => {
    try {
      await api.setPlaylistColor(id, color);
      setPlaylists((list) => list.map((p) => (p.id === id ? { ...p, color } : p)));
      setColorMenuOpen(false);
      reportTagsChanged();
    } catch (e) {
      console.error("set color failed", e);
      reportFailure("Could not change the color", e);
    }
  };

  const remove = async (id: string) => {
    try {
      await api.deletePlaylist(id);
    } catch (e) {
      console.error("delete playlist failed", e);
      reportFailure("Could not delete the playlist", e);
      return;
    }
    setConfirmDeleteId(null);
    if (id === selectedId) {
      setSelectedId(null);
      setArea("sidebar");
    }
    await load();
    reportTagsChanged();
  };

  const fetchPage = useCallback(
    (offset: number, limit: number) =>
      selectedId === null ? Promise.resolve([]) : api.getCachedPlaylistTracks(selectedId, offset, limit),
    [selectedId],
  );

  return (
    // Where the view is too narrow for the list of playlists beside the tracks (the smallest window
    // with the assistant open), the list stands above them.
    <div className="@container h-full" data-view="playlists">
      <div className="flex h-full flex-col @min-[520px]:flex-row">
        <aside className="flex max-h-[40%] shrink-0 flex-col border-b border-themed @min-[520px]:max-h-none @min-[520px]:w-[208px] @min-[520px]:border-b-0 @min-[520px]:border-r">
          <div className="px-4 pb-2 pt-5">
            <h2 className="text-[15px] font-semibold text-themed-primary">Playlists</h2>
            <p className="text-[11px] text-themed-muted">Tags from Navidrome</p>
          </div>
          <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" onMouseMove={nav.handleMouseMove}>
            {playlists.length === 0 ? (
              <p className="px-2 text-[12px] text-themed-muted">
                No playlists in the local cache yet. Tags sync in the background after you connect, or use {chordLabel("K")} to tag a
                track (creates a playlist on the server).
              </p>
            ) : (
              playlists.map((p, i) => (
                <button
                  key={p.id}
                  type="button"
                  {...nav.getItemProps(i)}
                  data-playlist-row={p.id}
                  aria-current={p.id === selectedId}
                  className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left ${p.id === selectedId ? "bg-themed-tertiary" : ""} ${nav.isKeyboardNav && nav.focusIndex === i ? "ring-2 ring-themed-accent" : ""}`}
                  onClick={() => select(p)}
                >
                  <ColorDot color={p.color} />
                  <span className="min-w-0">
                    <span className="block truncate text-[13px] text-themed-primary">{p.name}</span>
                    {p.song_count != null && (
                      <span className="block text-[11px] text-themed-muted">{countOf(p.song_count, "track")}</span>
                    )}
                  </span>
                </button>
              ))
            )}
          </div>
        </aside>
        <section className="flex min-h-0 min-w-0 flex-1 flex-col">
          {!selected ? (
            <div className="flex flex-1 items-center justify-center text-[13px] text-themed-muted">
              {area === "sidebar" && playlists.length > 0
                ? "Use J/K to navigate playlists, Enter to select."
                : "Select a playlist on the left."}
            </div>
          ) : (
            <>
              {/* The buttons go to a line of their own rather than squeeze the name out of sight. */}
              <header className="flex flex-wrap items-center gap-2 border-b border-themed px-6 py-3">
                <ColorDot color={selected.color} />
                {editingId === selected.id ? (
                  <input
                    autoFocus
                    aria-label="Playlist name"
                    className="input-themed flex-1 text-[15px]"
                    value={renameText}
                    onChange={(e) => setRenameText(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        void commitRename();
                      } else if (e.key === "Escape") {
                        e.preventDefault();
                        endRename();
                      }
                    }}
                    onBlur={() => void commitRename()}
                  />
                ) : (
                  <h2
                    className="min-w-[120px] flex-1 truncate text-[15px] font-semibold text-themed-primary"
                    title="Double-click to rename"
                    onDoubleClick={() => startRename(selected)}
                  >
                    {selected.name}
                  </h2>
                )}
                <button type="button" className={HEADER_BUTTON} title="Rename playlist" onClick={() => startRename(selected)}>
                  Rename
                </button>
                <button
                  ref={colorButton}
                  type="button"
                  className={HEADER_BUTTON}
                  title="Change color"
                  onClick={() => {
                    setColorMenuOpen((o) => !o);
                    setConfirmDeleteId(null);
                  }}
                >
                  Color
                </button>
                {confirmDeleteId === selected.id ? (
                  <span ref={question} className="flex items-center gap-1 text-[12px] text-themed-primary">
                    Delete?
                    <button type="button" className={HEADER_BUTTON} onClick={() => void remove(selected.id)}>
                      Yes
                    </button>
                    {/* The question takes the place of the button that asked it: the focus goes
                        to the answer that keeps the playlist. */}
                    <button type="button" autoFocus className={HEADER_BUTTON} onClick={closeQuestion}>
                      No
                    </button>
                  </span>
                ) : (
                  <button
                    ref={(el) => {
                      if (el && focusDeleteButton.current) el.focus();
                      focusDeleteButton.current = false;
                    }}
                    type="button"
                    className={HEADER_BUTTON}
                    title="Delete playlist"
                    onClick={() => {
                      setConfirmDeleteId(selected.id);
                      setColorMenuOpen(false);
                    }}
                  >
                    Delete
                  </button>
                )}
                {/* A line of its own under the header's buttons, so that every swatch stays in the view. */}
                {colorMenuOpen && (
                  <div ref={colorMenu} className="flex basis-full flex-wrap justify-end gap-1 pt-1" role="menu">
                    {tagColors.map((c) => (
                      <button
                        key={c.key}
                        type="button"
                        title={c.label}
                        aria-label={c.label}
                        data-current={(selected.color || "default") === c.key}
                        className={`h-5 w-5 rounded-full ${dotColorClass(c.key)} ${(selected.color || "default") === c.key ? "ring-2 ring-themed-accent" : ""}`}
                        onClick={() => void setColor(selected.id, c.key)}
                      />
                    ))}
                  </div>
                )}
              </header>
              <div className="min-h-0 flex-1">
                <TrackList
                  fetchPage={fetchPage}
                  resetKey={selected.id}
                  title={selected.name}
                  subtitle={playlistSubtitle}
                  showTagPills={false}
                  keyboardNavEnabled={area === "tracks"}
                  onEscape={() => setArea("sidebar")}
                  emptyContent={<EmptyText title="No tracks in this playlist (or they are not in your local library cache yet)." />}
                />
              </div>
            </>
          )}
        </section>
      </div>
    </div>
  );
}
