// The library's long track lists: pages fetched as the user scrolls, drawn as a virtual list of
// fixed-height rows, with ratings, tag pills, a context menu and j/k keyboard navigation.
import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { usePlayerStore } from "../player/playerStore";
import { useSyncEnded } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import { useRatingSaved } from "../base/ratingsStore";
import { useSettingsStore } from "../base/settingsStore";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { useSelectionStore } from "../palette/selectionStore";
import { useTagsChanged } from "../tags/tagsStore";
import { EMPTY_TAG_MAP, fetchTagMap, NO_TAGS, removeTrackTag, withoutTag, withTags, type TagMap } from "./rowTags";
import { SortHeader } from "./SortHeader";
import { showTrackMenu, showRowTrackMenu } from "./trackMenu";
import { toSong } from "../base/toSong";
import { PAGE_SIZE, TrackPager, type FetchPage } from "./trackPager";
import { CoverGate, CoverGateContext } from "./coverGate";
import { COL, narrowestRow, TAGS_COLUMN, TrackRow } from "./TrackRow";
import type { SortDirection } from "./trackSort";

export const ROW_HEIGHT = 52;
/**
 * The column headings' row. It sits in the scrolling area above the first row, sticking to its
 * top, so that it scrolls sideways with the rows and takes their exact width whether or not a
 * scroll bar shows.
 */
export const HEADER_HEIGHT = 33;

/**
 * The rows' view: the scrolling area below the headings. The rows start under the headings, so
 * measured from there a scroll offset is the offset into the rows, and the rows in view, the
 * ones kept in the page and a row scrolled to by the keyboard all come out right.
 */
const observeRowsRect: typeof observeElementRect<HTMLDivElement> = (instance, cb) =>
  observeElementRect(instance, (rect) => cb({ width: rect.width, height: Math.max(0, rect.height - HEADER_HEIGHT) }));

/**
 * Rows drawn above and below the view. Every one of them costs a fast scroll its drawing time,
 * so they cover less than a view: enough for a wheel turn.
 */
export const OVERSCAN = 5;
/** A further page is asked for when the last drawn row comes this close to the end. */
export const LOAD_AHEAD = 5;
/**
 * The key of the row at `index` among `drawn` consecutive rows: a row scrolling into view takes
 * the element of one that scrolled out, so a scroll changes the text and attributes of the drawn
 * rows instead of building new ones. Building them made a long scroll leave the web process
 * tens of MB of dropped elements that it kept long after the scroll ended.
 */
export function rowSlot(index: number, drawn: number): string {
  return `slot-${index % Math.max(1, drawn)}`;
}
/** Quiet time after the rows last changed before their tags are asked for. */
export const TAG_QUIET_MS = 200;

export interface TrackListProps<F extends string = string> {
  fetchPage: FetchPage;
  /** A change starts the list over: rows, tags, loads in flight and scroll position. */
  resetKey: string;
  title: string;
  subtitle?: (count: number, hasMore: boolean) => string;
  emptyContent: ReactNode;
  showBitRate?: boolean;
  showPlayCount?: boolean;
  showAdded?: boolean;
  /** A row whose rating is set to 0 leaves the list (a list of rated tracks). */
  removeOnZeroRating?: boolean;
  sortField?: F;
  sortDirection?: SortDirection;
  /** Without it the headings are plain labels. */
  onSortChange?: (field: F) => void;
  showTagPills?: boolean;
  /** Replaces the built-in removal of a tag through its pill. */
  onRemoveTag?: (trackId: string, name: string) => void;
  keyboardNavEnabled?: boolean;
  onEscape?: () => void;
}

export function TrackList<F extends string = string>(props: TrackListProps<F>) {
  // A new key is a new list: nothing of the old one, not even an answer on its way, survives.
  return <PagedTrackList key={props.resetKey} {...props} />;
}

function PagedTrackList<F extends string>({
  fetchPage,
  title,
  subtitle,
  emptyContent,
  showBitRate = false,
  showPlayCount = false,
  showAdded = false,
  removeOnZeroRating = false,
  sortField,
  sortDirection,
  onSortChange,
  showTagPills = true,
  onRemoveTag,
  keyboardNavEnabled = true,
  onEscape,
}: TrackListProps<F>) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [pager] = useState(() => new TrackPager(fetchPage, redraw));
  pager.fetchPage = fetchPage;
  const { rows, hasMore, loading } = pager;

  const currentId = usePlayerStore((s) => s.currentTrack?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const showArt = useSettingsStore((s) => s.showTrackListArt);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length + (hasMore ? 1 : 0),
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    observeElementRect: observeRowsRect,
  });
  const items = virtualizer.getVirtualItems();
  const lastDrawn = items.length > 0 ? items[items.length - 1].index : -1;

  useEffect(() => () => pager.dispose(), [pager]);
  // A sync that ended may have added, changed or dropped any row: what is loaded is asked for again.
  useSyncEnded(() => void pager.refresh());

  // Covers are looked up for the rows in view once the scrolling stops (no dependencies: the
  // range and the scrolling state change with every render that matters).
  const [coverGate] = useState(() => new CoverGate());
  useLayoutEffect(() => {
    const range = virtualizer.range;
    coverGate.update(virtualizer.isScrolling, range?.startIndex ?? 0, range?.endIndex ?? -1);
  });

  // The first page, before the first paint, so an empty text never flashes.
  useLayoutEffect(() => {
    if (rows.length === 0 && pager.canLoad) void pager.loadPage();
  }, [rows.length, pager]);

  // Further pages, once the drawn range nears the end of what is loaded, and once the list has
  // been scrolled, whenever less than a page lies below the view: a fast scroll then finds its
  // rows loaded instead of waiting for them. Asked for before the frame is painted, so that the
  // answer can be drawn a frame sooner.
  const range = virtualizer.range;
  const pageBelowView = range !== null && range.startIndex > 0 && range.endIndex + PAGE_SIZE > rows.length;
  useLayoutEffect(() => {
    if ((lastDrawn >= rows.length - LOAD_AHEAD || pageBelowView) && pager.canLoad) void pager.loadPage();
  }, [lastDrawn, pageBelowView, rows.length, virtualizer.isScrolling, pager]);

  // ---- tags
  // Each row's tags are asked for once, after the rows it came with have been quiet for a
  // moment; an answer is merged into what is known. A reported tag change asks again for every
  // loaded row and replaces the whole map.
  const [tags, setTags] = useState<TagMap>(EMPTY_TAG_MAP);
  const tagsRef = useRef(tags);
  tagsRef.current = tags;
  const tagsAsked = useRef(new Set<string>());
  // Bumped by a whole refresh (and when the list goes): a row-wise answer sent before it is
  // stale, and the refresh covers its rows anyway.
  const tagEpoch = useRef(0);
  const fetchNewTags = useCallback(() => {
    const ids = pager.rows.filter((t) => !tagsAsked.current.has(t.id)).map((t) => t.id);
    if (ids.length === 0) return;
    for (const id of ids) tagsAsked.current.add(id);
    const epoch = tagEpoch.current;
    fetchTagMap(ids).then(
      (map) => {
        if (epoch === tagEpoch.current) setTags((known) => withTags(known, map));
      },
      () => {
        // Silent; these rows are asked for again after the next change.
        if (epoch === tagEpoch.current) for (const id of ids) tagsAsked.current.delete(id);
      },
    );
  }, [pager]);
  const refreshAllTags = useCallback(() => {
    const ids = pager.rows.map((t) => t.id);
    const epoch = ++tagEpoch.current;
    tagsAsked.current = new Set(ids);
    fetchTagMap(ids).then(
      (map) => {
        if (epoch === tagEpoch.current) setTags(map);
      },
      () => {
        // The map stays as it was; rows it does not know yet are asked for after the next change.
        if (epoch === tagEpoch.current) tagsAsked.current = new Set(tagsRef.current.keys());
      },
    );
  }, [pager]);
  const tagsWanted = showTagPills && rows.length > 0;
  useEffect(() => {
    if (!tagsWanted) {
      tagEpoch.current++;
      tagsAsked.current = new Set();
      setTags(EMPTY_TAG_MAP);
      return;
    }
    const timer = setTimeout(fetchNewTags, TAG_QUIET_MS);
    return () => clearTimeout(timer);
  }, [tagsWanted, rows.length, fetchNewTags]);
  useEffect(() => () => void tagEpoch.current++, []);
  useTagsChanged(() => {
    if (showTagPills && pager.rows.length > 0) refreshAllTags();
  });
  // The Tags column is as wide as its heading until a loaded row has tags to show.
  const tagged = useMemo(() => [...tags.values()].some((t) => t.length > 0), [tags]);
  const tagsColumn = tagged ? TAGS_COLUMN.tagged : TAGS_COLUMN.empty;

  // ---- keyboard and pointer targets
  const { setHoverTarget, setKeyboardTarget } = useSelectionStore.getState();
  const songAt = useCallback((i: number) => (pager.rows[i] ? toSong(pager.rows[i]) : null), [pager]);

  const play = useCallback(
    (index: number) => {
      void usePlayerStore.getState().playTrackInContext(pager.rows.map(toSong), index);
    },
    [pager],
  );

  const nav = useListKeyboardNav({
    itemCount: rows.length,
    onActivate: play,
    scrollToIndex: (i) => virtualizer.scrollToIndex(i, { align: "auto" }),
    enabled: keyboardNavEnabled,
    onEscape,
    onMenu: (i) => showRowTrackMenu(scrollRef.current, i, songAt(i)),
    onFocusChange: (i) => setHoverTarget(songAt(i)),
    // A page appended below does not move the focused row, so the focus stays where the user
    // walked to; a removed row still drops it.
    keepFocusOnAppend: true,
  });
  const navRef = useRef(nav);
  navRef.current = nav;

  useEffect(() => {
    setKeyboardTarget(nav.focusIndex >= 0 ? songAt(nav.focusIndex) : null);
  }, [nav.focusIndex, setKeyboardTarget, songAt]);

  useEffect(
    () => () => {
      setHoverTarget(null);
      setKeyboardTarget(null);
    },
    [setHoverTarget, setKeyboardTarget],
  );

  // A rating saved anywhere (this list, the player bar, the queue, a page) shows on its row. A
  // list of rated tracks drops a row whose stars were cleared, and asks again for its rows when
  // a track it does not list was rated.
  useRatingSaved(({ id, rating }) => {
    const listed = pager.rows.some((t) => t.id === id);
    if (removeOnZeroRating && rating === 0) pager.remove(id);
    else if (listed) pager.setRating(id, rating);
    else if (removeOnZeroRating) void pager.refresh();
  });

  // ---- row handlers: stable, so that memoised rows are not drawn again for them
  const latest = useRef({ onRemoveTag });
  latest.current = { onRemoveTag };

  const handlers = useRef({
    onPlay: play,
    onRatingChange: (id: string, rating: number) => {
      // The player store has written a failure to the console; the row then stays as it was.
      usePlayerStore.getState().setRating(id, rating).catch(() => {});
    },
    onRemoveTag: (trackId: string, name: string) => {
      const replacement = latest.current.onRemoveTag;
      if (replacement) {
        replacement(trackId, name);
        return;
      }
      void removeTrackTag(trackId, name).then((removed) => {
        if (removed) setTags((map) => withoutTag(map, trackId, name));
      });
    },
    onTagClick: (name: string) => useNavStore.getState().navigateToPlaylist(name),
    onArtistClick: (id: string) => void useNavStore.getState().loadArtist(id),
    onAlbumClick: (id: string) => void useNavStore.getState().loadAlbum(id),
    onMouseEnter: (index: number) => {
      navRef.current.getItemProps(index).onMouseEnter();
      setHoverTarget(songAt(index));
    },
    onContextMenu: (e: MouseEvent, index: number) => {
      const song = songAt(index);
      if (song) showTrackMenu(e, song);
    },
  }).current;

  const onMouseMove = (e: MouseEvent) => {
    nav.handleMouseMove();
    if (!(e.target as Element).closest?.("[data-track-row]")) setHoverTarget(null);
  };

  const sort = { sortField, sortDirection, onSortChange };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="shrink-0 px-6 pb-3 pt-4">
        <h2 className="text-[22px] font-semibold text-themed-primary">{title}</h2>
        {subtitle && <p className="mt-0.5 text-[12px] text-themed-muted" data-testid="track-list-subtitle">{subtitle(rows.length, hasMore)}</p>}
      </div>
      {!loading && rows.length === 0 ? (
        <div className="flex flex-1 flex-col items-center justify-center px-6 text-center" data-testid="track-list-empty">
          {emptyContent}
        </div>
      ) : (
        <div
          ref={scrollRef}
          className="min-h-0 flex-1 overflow-auto"
          data-testid="track-list-scroll"
          onMouseMove={onMouseMove}
        >
          {/* As wide as the area, wider when the columns need more: then it scrolls sideways. */}
          <div
            style={
              {
                minWidth: narrowestRow({ showArt, showBitRate, showPlayCount, showAdded, showTagPills, tagged }),
                "--tags-want": `${tagsColumn.want}px`,
                "--tags-least": `${tagsColumn.least}px`,
              } as CSSProperties
            }
          >
            <div
              className="sticky top-0 z-10 flex items-center gap-2 border-b border-themed bg-themed-primary px-4 text-[11px] font-semibold uppercase tracking-wide text-themed-muted"
              style={{ height: HEADER_HEIGHT }}
              data-testid="track-list-header"
            >
              <div className={COL.number}>#</div>
              {showArt && <div className={COL.art} />}
              <SortHeader field={"title" as F} label="Title" className={COL.title} {...sort} />
              <SortHeader field={"artist" as F} label="Artist" className={COL.artist} {...sort} />
              <div className={COL.album}>Album</div>
              {showTagPills && <div className={COL.tags}>Tags</div>}
              {showBitRate && <div className={COL.bitRate}>kbps</div>}
              <SortHeader field={"user_rating" as F} label="Rating" className={COL.rating} {...sort} />
              {showPlayCount && <SortHeader field={"play_count" as F} label="Plays" className={`${COL.plays} justify-end`} {...sort} />}
              {showAdded && <SortHeader field={"created" as F} label="Added" className={`${COL.added} justify-end`} {...sort} />}
              <div className={COL.time}>Time</div>
            </div>
            <CoverGateContext.Provider value={coverGate}>
              <div className="relative" style={{ height: virtualizer.getTotalSize() }} data-testid="track-list-rows">
                {items.map((item) => {
                  const track = rows[item.index];
                  if (!track) {
                    return (
                      <div
                        key="loader"
                        className="absolute left-0 top-0 flex w-full items-center justify-center text-[12px] text-themed-muted"
                        style={{ height: item.size, transform: `translateY(${item.start}px)` }}
                        data-testid="track-list-loader"
                      >
                        {loading ? "Loading..." : ""}
                      </div>
                    );
                  }
                  const isCurrent = track.id === currentId;
                  return (
                    <TrackRow
                      key={rowSlot(item.index, items.length)}
                      track={track}
                      index={item.index}
                      size={item.size}
                      start={item.start}
                      isCurrent={isCurrent}
                      isPlaying={isCurrent && isPlaying}
                      showArt={showArt}
                      showBitRate={showBitRate}
                      showPlayCount={showPlayCount}
                      showAdded={showAdded}
                      showTagPills={showTagPills}
                      tags={tags.get(track.id) ?? NO_TAGS}
                      focused={item.index === nav.focusIndex}
                      {...handlers}
                    />
                  );
                })}
              </div>
            </CoverGateContext.Provider>
          </div>
        </div>
      )}
    </div>
  );
}
