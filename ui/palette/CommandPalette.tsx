// The search and tagging overlay; renders nothing while closed.
import { useCallback, useEffect, useRef, useState, type Dispatch, type KeyboardEvent, type ReactNode, type SetStateAction } from "react";
import { countOf } from "../base/plural";
import { toSong } from "../base/toSong";
import { usePlayerStore } from "../player/playerStore";
import { api } from "../base/api";
import { errorText } from "../base/halvo";
import { formatDuration } from "../base/format";
import { ListIcon, TagIcon } from "../base/icons";
import { useNavStore } from "../base/navStore";
import type { PlaylistSummary } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { usePaletteStore } from "./paletteStore";
import { searchEntries, tagOptions, type SearchEntry, type TagOption } from "./paletteEntries";
import { selectTagTarget, useSelectionStore } from "./selectionStore";
import { dotColorClass, pillColorClass } from "../tags/tagColors";
import { reportTagsChanged } from "../tags/tagsStore";
import { useLibrarySearch } from "./useLibrarySearch";

type Step = "palette" | "tag";

export const NO_TARGET_MESSAGE = "Select a track first (use J/K or hover a row).";

const loadPlaylists = () => api.listCachedPlaylists().then((l) => l ?? [], () => [] as PlaylistSummary[]);

const GROUPS: { kind: SearchEntry["kind"]; label: string }[] = [
  { kind: "command", label: "Commands" },
  { kind: "playlist", label: "Playlists" },
  { kind: "artist", label: "Artists" },
  { kind: "album", label: "Albums" },
  { kind: "genre", label: "Genres" },
  { kind: "track", label: "Tracks" },
];

/**
 * A highlighted row that goes back to the first whenever one of `resetOn` changes, in the render
 * that shows the change.
 */
function useHighlight(resetOn: readonly unknown[]): [number, Dispatch<SetStateAction<number>>] {
  const [state, setState] = useState({ index: 0, resetOn });
  let index = state.index;
  if (resetOn.some((v, i) => v !== state.resetOn[i])) {
    setState({ index: 0, resetOn });
    index = 0;
  }
  const set = useCallback(
    (next: SetStateAction<number>) => setState((s) => ({ ...s, index: typeof next === "function" ? next(s.index) : next })),
    [],
  );
  return [index, set];
}

export function CommandPalette() {
  const open = usePaletteStore((s) => s.open);
  // Mounted while open: closing drops all of the palette's state, its search's with it.
  return open ? <OpenPalette /> : null;
}

function OpenPalette() {
  const startInTagStep = usePaletteStore((s) => s.startInTagStep);
  const closePalette = usePaletteStore((s) => s.closePalette);
  const target = useSelectionStore(selectTagTarget);
  const { query, results, loading, search, clear } = useLibrarySearch();

  const [step, setStep] = useState<Step>("palette");
  const [playlists, setPlaylists] = useState<PlaylistSummary[]>([]);
  const [tagPlaylists, setTagPlaylists] = useState<PlaylistSummary[]>([]);
  const [tagText, setTagText] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [openedInTagStep, setOpenedInTagStep] = useState(false);
  const [keyboardNav, setKeyboardNav] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const [selected, setSelected] = useHighlight([query, results, step]);
  const [tagSelected, setTagSelected] = useHighlight([tagText, tagPlaylists]);

  const reloadTagPlaylists = useCallback(() => void loadPlaylists().then(setTagPlaylists), []);

  useEffect(() => {
    void loadPlaylists().then(setPlaylists);
  }, []);

  // Asked to open in the tag step (a row's "Tag…"), also while open: there at once, and the
  // request is taken off the store once the tag step's playlists are asked for.
  if (startInTagStep && !(step === "tag" && openedInTagStep)) {
    setStep("tag");
    setOpenedInTagStep(true);
  }
  useEffect(() => {
    if (!startInTagStep) return;
    usePaletteStore.setState({ startInTagStep: false });
    reloadTagPlaylists();
  }, [startInTagStep, reloadTagPlaylists]);

  const entries = searchEntries(query, playlists, results);
  const options = tagOptions(tagPlaylists, tagText);
  const activeTag = Math.min(tagSelected, options.length - 1);

  useEffect(() => {
    const row = listRef.current?.querySelector(`[data-entry="${step === "tag" ? activeTag : selected}"]`);
    (row as HTMLElement | null)?.scrollIntoView?.({ block: "nearest" });
  }, [selected, activeTag, step]);

  const enterTagStep = () => {
    setMessage(null);
    setTagText("");
    setOpenedInTagStep(false);
    setStep("tag");
    reloadTagPlaylists();
  };

  const activate = (entry: SearchEntry) => {
    if (entry.kind === "command") {
      if (!target) setMessage(NO_TARGET_MESSAGE);
      else enterTagStep();
      return;
    }
    const nav = useNavStore.getState();
    if (entry.kind === "artist") void nav.loadArtist(entry.artist.id);
    else if (entry.kind === "album") void nav.loadAlbum(entry.album.id);
    else if (entry.kind === "genre") nav.loadGenre(entry.genre.value);
    else if (entry.kind === "playlist") nav.navigateToPlaylist(entry.playlist.name);
    else void usePlayerStore.getState().playTrack(toSong(entry.track)).catch((e) => console.error("Playback error:", e));
    closePalette();
  };

  const applyTag = async (name: string) => {
    const tagName = name.trim();
    if (!target || !tagName || saving) return;
    setSaving(true);
    setMessage(null);
    try {
      await api.applyPlaylistTag(target, tagName);
      reportTagsChanged();
      closePalette();
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const applyOption = (o: TagOption) => void applyTag(o.kind === "create" ? o.name : o.playlist.name);

  const move = (delta: number, count: number, set: (f: (i: number) => number) => void) => {
    if (count === 0) return;
    set((i) => Math.max(0, Math.min(count - 1, i + delta)));
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      closePalette();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setKeyboardNav(true);
      move(e.key === "ArrowDown" ? 1 : -1, entries.length, setSelected);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const entry = entries[selected];
      if (entry) activate(entry);
    }
  };

  const onTagKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      // Keep the page-wide Escape from closing the palette when we only go back a step.
      e.stopPropagation();
      if (openedInTagStep) {
        closePalette();
      } else {
        setStep("palette");
        setTagText("");
      }
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setKeyboardNav(true);
      setTagSelected(Math.max(0, Math.min(options.length - 1, activeTag + (e.key === "ArrowDown" ? 1 : -1))));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const o = options[activeTag];
      if (o && !saving) applyOption(o);
    }
  };

  return (
    <div
      className="fixed inset-0 z-50 flex justify-center bg-black/70"
      data-testid="palette-backdrop"
      onClick={closePalette}
    >
      <div
        className="mt-24 flex max-h-[70vh] w-full max-w-[42rem] flex-col self-start overflow-hidden rounded-xl border border-themed bg-themed-secondary shadow-2xl"
        role="dialog"
        data-palette-step={step}
        onClick={(e) => e.stopPropagation()}
      >
        {step === "palette" ? (
          <div className="flex items-center gap-2 border-b border-themed px-4 py-3">
            <input
              ref={searchRef}
              autoFocus
              className="flex-1 bg-transparent text-[14px] text-themed-primary outline-none"
              placeholder="Search or type a command (e.g. tag)…"
              value={query}
              onChange={(e) => search(e.target.value)}
              onKeyDown={onSearchKey}
            />
            {query !== "" && (
              <button
                type="button"
                className="text-[12px] text-themed-muted hover:text-themed-primary"
                onClick={() => {
                  clear();
                  // The button goes with the text: typing goes on in the field.
                  searchRef.current?.focus();
                }}
              >
                Clear
              </button>
            )}
          </div>
        ) : (
          <div className="border-b border-themed px-4 py-3">
            <div className="text-[12px] font-semibold text-themed-primary">Apply tag</div>
            <div className="mb-2 truncate text-[12px] text-themed-muted">
              {target ? `${target.title} — ${target.artist || "Unknown"}` : "No track selected."}
            </div>
            <input
              autoFocus
              className="w-full bg-transparent text-[14px] text-themed-primary outline-none"
              placeholder="Tag or playlist name…"
              value={tagText}
              disabled={!target || saving}
              onChange={(e) => setTagText(e.target.value)}
              onKeyDown={onTagKey}
            />
          </div>
        )}
        {message && <div className="px-4 py-2 text-[12px] text-red-500">{message}</div>}
        {saving && <div className="px-4 py-2 text-[12px] text-themed-muted">Saving…</div>}
        <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto py-1" onMouseMove={() => setKeyboardNav(false)}>
          {step === "palette" ? (
            <SearchList
              entries={entries}
              selected={selected}
              hasTarget={!!target}
              onHover={(i) => {
                if (!keyboardNav) setSelected(i);
              }}
              onPick={activate}
            />
          ) : options.length === 0 ? (
            <div className="px-4 py-3 text-[12px] text-themed-muted">
              No playlists yet — type a new tag name and press Enter.
            </div>
          ) : (
            options.map((o, i) => (
              <div
                key={o.kind === "create" ? "create" : o.playlist.id}
                data-entry={i}
                data-selected={i === activeTag}
                className={`flex cursor-pointer items-center gap-2 px-4 py-2 text-[13px] text-themed-primary ${i === activeTag ? "bg-themed-tertiary" : ""}`}
                onMouseEnter={() => {
                  if (!keyboardNav) setTagSelected(i);
                }}
                onClick={() => {
                  if (target && !saving) applyOption(o);
                }}
              >
                {o.kind === "create" ? (
                  <span>Create “{o.name}”</span>
                ) : (
                  <>
                    <span className={`h-2 w-2 shrink-0 rounded-full ${dotColorClass(o.playlist.color)}`} />
                    <span className="truncate">{o.playlist.name}</span>
                  </>
                )}
              </div>
            ))
          )}
          {step === "palette" && loading && <div className="px-4 py-3 text-[12px] text-themed-muted">Searching...</div>}
          {step === "palette" && query !== "" && !loading && entries.length === 0 && (
            <div className="px-4 py-3 text-[12px] text-themed-muted">No results for “{query}”</div>
          )}
        </div>
      </div>
    </div>
  );
}

function Pill({ children }: { children: ReactNode }) {
  return <span className="ml-auto shrink-0 rounded bg-themed-tertiary px-1.5 text-[10px] text-themed-muted">{children}</span>;
}

function SearchList({
  entries,
  selected,
  hasTarget,
  onHover,
  onPick,
}: {
  entries: SearchEntry[];
  selected: number;
  hasTarget: boolean;
  onHover: (i: number) => void;
  onPick: (e: SearchEntry) => void;
}) {
  const numbered = entries.map((entry, index) => ({ entry, index }));
  return (
    <>
      {GROUPS.map(({ kind, label }) => {
        const rows = numbered.filter((n) => n.entry.kind === kind);
        if (rows.length === 0) return null;
        return (
          <section key={kind} data-group={label}>
            <div className="sticky top-0 bg-themed-secondary px-4 py-1 text-[10px] font-semibold uppercase text-themed-muted">
              {label}
              {kind !== "command" && ` (${rows.length})`}
            </div>
            {rows.map(({ entry, index }) => (
              <div
                key={index}
                data-entry={index}
                data-selected={index === selected}
                className={`flex cursor-pointer items-center gap-3 px-4 py-2 text-[13px] ${index === selected ? "bg-themed-tertiary" : ""} ${entry.kind === "command" && !hasTarget ? "opacity-50" : ""}`}
                onMouseEnter={() => onHover(index)}
                onClick={() => onPick(entry)}
              >
                <EntryRow entry={entry} />
              </div>
            ))}
          </section>
        );
      })}
    </>
  );
}

/** A row's small icon, centred in the 32 px square that covers take, so every row's text starts in one column. */
function IconBox({ children }: { children: ReactNode }) {
  return <span className="flex h-8 w-8 shrink-0 items-center justify-center">{children}</span>;
}

function Lines({ title, sub }: { title: string; sub?: string }) {
  return (
    <div className="min-w-0 flex-1">
      <div className="truncate text-themed-primary">{title}</div>
      {sub && <div className="truncate text-[11px] text-themed-muted">{sub}</div>}
    </div>
  );
}

function EntryRow({ entry }: { entry: SearchEntry }) {
  switch (entry.kind) {
    case "command":
      return (
        <>
          <IconBox>
            <TagIcon />
          </IconBox>
          <Lines title="Apply tag" />
          <Pill>Command</Pill>
        </>
      );
    case "playlist": {
      const p = entry.playlist;
      return (
        <>
          <span className={`flex h-8 w-8 shrink-0 items-center justify-center rounded ${pillColorClass(p.color)}`}>
            <ListIcon />
          </span>
          <Lines title={p.name} sub={p.song_count != null ? countOf(p.song_count, "track") : undefined} />
          <Pill>Playlist</Pill>
        </>
      );
    }
    case "artist": {
      const a = entry.artist;
      return (
        <>
          <CoverImage coverArt={a.cover_art} size={80} className="h-8 w-8 shrink-0 rounded-full" />
          <Lines title={a.name} sub={a.album_count != null ? countOf(a.album_count, "album") : undefined} />
          <Pill>Artist</Pill>
        </>
      );
    }
    case "album": {
      const a = entry.album;
      const by = a.artist || "Unknown Artist";
      return (
        <>
          <CoverImage coverArt={a.cover_art} artist={a.artist} albumName={a.name} size={80} className="h-8 w-8 shrink-0 rounded" />
          <Lines title={a.name} sub={a.year != null ? `${by} · ${a.year}` : by} />
          <Pill>Album</Pill>
        </>
      );
    }
    case "genre": {
      const g = entry.genre;
      return (
        <>
          <IconBox>
            <TagIcon />
          </IconBox>
          <Lines title={g.value} sub={`${countOf(g.song_count, "track")} · ${countOf(g.album_count, "album")}`} />
          <Pill>Genre</Pill>
        </>
      );
    }
    case "track": {
      const t = entry.track;
      return (
        <>
          <CoverImage coverArt={t.cover_art} artist={t.artist} albumName={t.album} size={80} className="h-8 w-8 shrink-0 rounded" />
          <Lines title={t.title} sub={`${t.artist || "Unknown"} · ${t.album || "Unknown Album"}`} />
          <span className="ml-auto shrink-0 text-[11px] text-themed-muted">{formatDuration(t.duration ?? 0)}</span>
          <Pill>Track</Pill>
        </>
      );
    }
  }
}
