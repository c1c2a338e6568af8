// Every cached album grouped by year, newest year first, the albums without a year last. The
// grouping is kept for the next visit until a sync ends; then it is made again, also while shown.
// A library may hold tens of thousands of albums, so the years are drawn as a virtual list of rows
// (a year's heading, then its cards a grid row at a time): only the rows in and near the view exist.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api } from "../base/api";
import { SYNCING_HINT, SYNCING_TITLE } from "../base/EmptyText";
import { libraryStamp, selectLibrarySyncing, selectSyncsEnded, useLibrarySyncStore } from "../base/librarySync";
import { selectSavedScrollTop, useNavStore } from "../base/navStore";
import type { Album } from "../base/types";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { AlbumCard, ALBUM_CARD_MIN_WIDTH, ALBUM_GRID_GAP } from "./AlbumCard";

export type YearKey = number | null;

/** Year → its albums in the order the cache answered them; empty until the view first loads. */
const yearsCache = new Map<YearKey, Album[]>();
/** The number of syncs ended when the cached grouping was asked for. */
let yearsCacheSyncs = 0;

const yearsCacheFresh = () => yearsCache.size > 0 && yearsCacheSyncs === libraryStamp().syncsEnded;

/** For tests: a freshly loaded page. */
export function resetYearsCacheForTests(): void {
  yearsCache.clear();
  yearsCacheSyncs = 0;
}

export interface YearSection {
  year: YearKey;
  albums: Album[];
}

export function groupByYear(albums: readonly Album[]): Map<YearKey, Album[]> {
  const groups = new Map<YearKey, Album[]>();
  for (const album of albums) {
    const year = album.year ?? null;
    const list = groups.get(year);
    if (list) list.push(album);
    else groups.set(year, [album]);
  }
  return groups;
}

/** The sections in display order: years descending, then the albums without a year. */
export function yearSections(groups: ReadonlyMap<YearKey, Album[]>): YearSection[] {
  const years = [...groups.keys()].filter((y): y is number => y !== null).sort((a, b) => b - a);
  const sections: YearSection[] = years.map((year) => ({ year, albums: groups.get(year)! }));
  const unknown = groups.get(null);
  if (unknown) sections.push({ year: null, albums: unknown });
  return sections;
}

/**
 * A row of the list: a section's heading, or up to a row's worth of its cards. `first` is the
 * display index of the row's first card, counted over all sections (the keyboard's order).
 */
export type YearRow =
  | { kind: "heading"; section: number }
  | { kind: "cards"; section: number; first: number; count: number; last: boolean };

export interface YearRows {
  rows: YearRow[];
  /** Per section: the index of its heading row and the display index of its first card. */
  headingRow: number[];
  firstCard: number[];
  columns: number;
}

/** The sections cut into rows of `columns` cards, each section's rows under its heading. */
export function yearRows(sections: readonly YearSection[], columns: number): YearRows {
  const rows: YearRow[] = [];
  const headingRow: number[] = [];
  const firstCard: number[] = [];
  let card = 0;
  sections.forEach((s, section) => {
    headingRow.push(rows.length);
    firstCard.push(card);
    rows.push({ kind: "heading", section });
    for (let i = 0; i < s.albums.length; i += columns) {
      const count = Math.min(columns, s.albums.length - i);
      rows.push({ kind: "cards", section, first: card + i, count, last: i + count === s.albums.length });
    }
    card += s.albums.length;
  });
  return { rows, headingRow, firstCard, columns };
}

/** The row holding the card at display index `card`; -1 outside the cards. */
export function rowOfCard(layout: YearRows, card: number): number {
  const { firstCard, headingRow, rows, columns } = layout;
  if (card < 0 || firstCard.length === 0) return -1;
  // The last section starting at or before the card: an empty section shares its start with the
  // section after it and holds no card.
  let lo = 0;
  let hi = firstCard.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (firstCard[mid] <= card) lo = mid;
    else hi = mid - 1;
  }
  if (firstCard[lo] > card) return -1;
  const row = headingRow[lo] + 1 + Math.floor((card - firstCard[lo]) / columns);
  const found = rows[row];
  return found?.kind === "cards" && found.section === lo && card < found.first + found.count ? row : -1;
}

/** Space at each side of the rows, between a heading and its first row, and under a year's last row. */
const SIDE_PADDING = 24;
const HEADING_GAP = 8;
const SECTION_END = 24;
/** Until drawn rows can be measured: a heading's height, and a card's height beyond its cover's width. */
const ESTIMATED_HEADING = 38;
const CARD_BEYOND_COVER = 44;
/** The list's distance from the top of the scroller (its padding and the view's title) until measured. */
const ESTIMATED_LIST_TOP = 57;
/** Rows drawn above and below the view: a card row is taller than a wheel turn. */
export const OVERSCAN_ROWS = 2;

/** As many columns of cards as the grids fit into a scroller this wide. */
export function columnsFor(width: number): number {
  const inner = width - 2 * SIDE_PADDING;
  return Math.max(1, Math.floor((inner + ALBUM_GRID_GAP) / (ALBUM_CARD_MIN_WIDTH + ALBUM_GRID_GAP)));
}

function estimatedCardHeight(width: number, columns: number): number {
  const cardWidth = (width - 2 * SIDE_PADDING - (columns - 1) * ALBUM_GRID_GAP) / columns;
  return Math.max(ALBUM_CARD_MIN_WIDTH, cardWidth) + CARD_BEYOND_COVER;
}

/** Heights of drawn rows, taken at one scroller width; they hold for every row at that width. */
interface Measured {
  width: number;
  heading: number;
  cards: number;
  listTop: number;
}

export function YearsView() {
  const [sections, setSections] = useState<YearSection[] | null>(() => (yearsCache.size > 0 ? yearSections(yearsCache) : null));
  const saveScrollTop = useNavStore((s) => s.saveScrollTop);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // The offset this place had when it was left; back and forward bring it back.
  const restoreTo = useRef<number | null>(selectSavedScrollTop(useNavStore.getState()));

  // A grouping made before the last sync ended stays on show until the new one is there.
  const syncsEnded = useLibrarySyncStore(selectSyncsEnded);
  const syncing = useLibrarySyncStore(selectLibrarySyncing);

  useEffect(() => {
    if (yearsCacheFresh()) return;
    let shown = true;
    api.getAllAlbums().then(
      (albums) => {
        if (!shown) return;
        yearsCache.clear();
        for (const [year, list] of groupByYear(albums)) yearsCache.set(year, list);
        yearsCacheSyncs = syncsEnded;
        setSections(yearSections(yearsCache));
      },
      (e: unknown) => {
        console.error("Years view load error:", e);
        if (shown) setSections((before) => before ?? []);
      },
    );
    return () => {
      shown = false;
    };
  }, [syncsEnded]);

  // The scroller's inner width decides the columns; read before the first paint and on every resize.
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const read = () => setWidth(el.clientWidth);
    read();
    window.addEventListener("resize", read);
    // Also a scroll bar coming or going.
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    observer?.observe(el);
    return () => {
      window.removeEventListener("resize", read);
      observer?.disconnect();
    };
  }, []);

  const columns = columnsFor(width);
  const layout = useMemo(() => yearRows(sections ?? [], columns), [sections, columns]);
  const flat = useMemo(() => (sections ?? []).flatMap((s) => s.albums), [sections]);

  const [measured, setMeasured] = useState<Measured | null>(null);
  const fresh = measured !== null && measured.width === width;
  const headingHeight = fresh ? measured.heading : ESTIMATED_HEADING;
  const cardHeight = fresh ? measured.cards : estimatedCardHeight(width, columns);
  const listTop = fresh ? measured.listTop : ESTIMATED_LIST_TOP;

  // The sizes come with a new key function: only that has the virtualiser lay every row out again
  // with this render's sizes (it keeps the offsets it computed for as long as its keys stay the same).
  const { estimateSize, getItemKey } = useMemo(
    () => ({
      estimateSize: (i: number) => {
        const row = layout.rows[i];
        if (row.kind === "heading") return headingHeight + HEADING_GAP;
        return cardHeight + (row.last ? SECTION_END : ALBUM_GRID_GAP);
      },
      getItemKey: (i: number) => {
        const row = layout.rows[i];
        return row.kind === "heading" ? `h${row.section}` : `c${row.first}`;
      },
    }),
    [layout, headingHeight, cardHeight],
  );
  const virtualizer = useVirtualizer({
    count: layout.rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN_ROWS,
    scrollMargin: listTop,
  });

  // Every row of one kind has one height at a given width: one drawn heading and one drawn card
  // row give them all. Where nothing can be measured the estimates stand, until rows are drawn.
  const drawnRows = virtualizer.getVirtualItems().length;
  useLayoutEffect(() => {
    const list = listRef.current;
    if (fresh || !list) return;
    const heading = list.querySelector("h3");
    const cards = list.querySelector("[data-card-row]");
    if (!heading || !cards) return;
    setMeasured({
      width,
      heading: heading.getBoundingClientRect().height || ESTIMATED_HEADING,
      cards: cards.getBoundingClientRect().height || estimatedCardHeight(width, columns),
      listTop: list.offsetTop || ESTIMATED_LIST_TOP,
    });
  }, [fresh, width, columns, layout, drawnRows]);

  // Back to the saved offset once the rows have their measured heights.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!sections || !el || restoreTo.current === null) return;
    if (sections.length > 0 && !fresh) return;
    el.scrollTop = restoreTo.current;
    restoreTo.current = null;
  }, [sections, fresh]);

  const leave = useCallback(() => saveScrollTop(scrollRef.current?.scrollTop ?? 0), [saveScrollTop]);
  const openAlbum = useCallback(
    (album: Album) => {
      leave();
      void loadAlbum(album.id);
    },
    [leave, loadAlbum],
  );
  const openArtist = useCallback(
    (album: Album) => {
      if (!album.artist_id) return;
      leave();
      void loadArtist(album.artist_id);
    },
    [leave, loadArtist],
  );

  const { getItemProps, isKeyboardNav, handleMouseMove } = useListKeyboardNav({
    itemCount: flat.length,
    onActivate: (i) => openAlbum(flat[i]),
    scrollRef,
    scrollToIndex: (i) => {
      const row = rowOfCard(layout, i);
      if (row >= 0) virtualizer.scrollToIndex(row, { align: "auto" });
    },
  });

  let body;
  if (sections === null) {
    body = <p className="px-6 text-[14px] text-themed-secondary">Loading albums...</p>;
  } else if (sections.length === 0) {
    body = (
      <p className="px-6 text-[14px] text-themed-secondary">
        {syncing ? `${SYNCING_TITLE} ${SYNCING_HINT}` : "No albums found. Sync your library first in Settings."}
      </p>
    );
  } else {
    // The drawn rows by section: each drawn section spans all its rows, so that its heading sticks
    // to the top for as long as any of its rows is in view.
    const groups: { section: number; cardRows: { key: string; first: number; count: number; start: number }[] }[] = [];
    for (const item of virtualizer.getVirtualItems()) {
      const row = layout.rows[item.index];
      let group = groups[groups.length - 1];
      if (!group || group.section !== row.section) {
        group = { section: row.section, cardRows: [] };
        groups.push(group);
      }
      if (row.kind === "cards") group.cardRows.push({ key: String(item.key), first: row.first, count: row.count, start: item.start });
    }
    const offsets = virtualizer.measurementsCache;
    const gridColumns = `repeat(${columns}, minmax(${ALBUM_CARD_MIN_WIDTH}px, 1fr))`;
    body = (
      <>
        <h2 className="mb-2 px-6 text-[22px] font-bold text-themed-primary">Years</h2>
        <div ref={listRef} className="relative w-full" style={{ height: virtualizer.getTotalSize() }} data-keyboard-nav={isKeyboardNav}>
          {groups.map(({ section, cardRows }) => {
            const { year } = sections[section];
            const top = offsets[layout.headingRow[section]].start;
            const end = section + 1 < sections.length ? offsets[layout.headingRow[section + 1]].start : offsets[layout.rows.length - 1].end;
            return (
              <section
                key={year ?? "unknown"}
                data-year={year ?? "unknown"}
                className="absolute left-0 w-full"
                style={{ top: top - listTop, height: end - top }}
              >
                <h3 className="sticky top-0 z-20 bg-themed-primary/80 px-6 py-2 text-[15px] font-semibold text-themed-primary backdrop-blur-md">
                  {year ?? "Unknown Year"}
                </h3>
                {cardRows.map((row) => (
                  <div
                    key={row.key}
                    data-card-row
                    className="absolute left-0 grid w-full px-6"
                    style={{ top: row.start - top, gridTemplateColumns: gridColumns, gap: ALBUM_GRID_GAP }}
                  >
                    {flat.slice(row.first, row.first + row.count).map((album, i) => (
                      <AlbumCard
                        key={album.id}
                        album={album}
                        onClick={openAlbum}
                        onArtistClick={openArtist}
                        showYear={false}
                        itemProps={getItemProps(row.first + i)}
                      />
                    ))}
                  </div>
                ))}
              </section>
            );
          })}
        </div>
      </>
    );
  }

  return (
    <div ref={scrollRef} className="relative h-full overflow-y-auto pt-4" data-view="years" onMouseMove={handleMouseMove}>
      {body}
    </div>
  );
}
