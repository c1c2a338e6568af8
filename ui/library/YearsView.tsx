// Every cached album grouped by year, newest year first, the albums without a year last. The
// grouping is made once per page load and kept: albums that a later sync adds appear after a reload.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api } from "../shell/api";
import { selectSavedScrollTop, useNavStore } from "../shell/navStore";
import type { Album } from "../shell/types";
import { useListKeyboardNav } from "../shell/widgets/useListKeyboardNav";
import { AlbumCard, ALBUM_GRID_STYLE } from "./AlbumCard";

export type YearKey = number | null;

/** Year → its albums in the order the cache answered them; empty until the view first loads. */
const yearsCache = new Map<YearKey, Album[]>();

/** For tests: a freshly loaded page. */
export function resetYearsCacheForTests(): void {
  yearsCache.clear();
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

export function YearsView() {
  const [sections, setSections] = useState<YearSection[] | null>(() => (yearsCache.size > 0 ? yearSections(yearsCache) : null));
  const saveScrollTop = useNavStore((s) => s.saveScrollTop);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  const scrollRef = useRef<HTMLDivElement>(null);
  // The offset this place had when it was left; back and forward bring it back.
  const restoreTo = useRef<number | null>(selectSavedScrollTop(useNavStore.getState()));

  useEffect(() => {
    if (yearsCache.size > 0) return;
    let shown = true;
    api.getAllAlbums().then(
      (albums) => {
        if (!shown) return;
        for (const [year, list] of groupByYear(albums)) yearsCache.set(year, list);
        setSections(yearSections(yearsCache));
      },
      (e: unknown) => {
        console.error("Years view load error:", e);
        if (shown) setSections([]);
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!sections || !el || restoreTo.current === null) return;
    el.scrollTop = restoreTo.current;
    restoreTo.current = null;
  }, [sections]);

  const flat = useMemo(() => (sections ?? []).flatMap((s) => s.albums), [sections]);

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
  });

  let body;
  if (sections === null) {
    body = <p className="px-6 text-[14px] text-themed-secondary">Loading albums...</p>;
  } else if (sections.length === 0) {
    body = <p className="px-6 text-[14px] text-themed-secondary">No albums found. Sync your library first in Settings.</p>;
  } else {
    let offset = 0;
    body = (
      <>
        <h2 className="mb-2 px-6 text-[22px] font-bold text-themed-primary">Years</h2>
        <div data-keyboard-nav={isKeyboardNav}>
          {sections.map((section) => {
            const first = offset;
            offset += section.albums.length;
            return (
              <section key={section.year ?? "unknown"} data-year={section.year ?? "unknown"}>
                <h3 className="sticky top-0 z-20 bg-themed-primary/80 px-6 py-2 text-[15px] font-semibold text-themed-primary backdrop-blur-md">
                  {section.year ?? "Unknown Year"}
                </h3>
                <div className="year-section-content px-6 pb-6 pt-2">
                  <div className="grid" style={ALBUM_GRID_STYLE}>
                    {section.albums.map((album, i) => (
                      <AlbumCard
                        key={album.id}
                        album={album}
                        onClick={openAlbum}
                        onArtistClick={openArtist}
                        showYear={false}
                        itemProps={getItemProps(first + i)}
                      />
                    ))}
                  </div>
                </div>
              </section>
            );
          })}
        </div>
      </>
    );
  }

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto pt-4" data-view="years" onMouseMove={handleMouseMove}>
      {body}
    </div>
  );
}
