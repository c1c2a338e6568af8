// One row of a paged track list, placed by the virtualizer. Rows are memoised: a row draws again
// only when what it shows changes, never because the list re-rendered. The list draws a row that
// scrolls into view into the element of one that left it, so a row's element may show one track
// after another.
import { memo, useLayoutEffect, useRef, type MouseEvent } from "react";
import { formatAddedDate, formatBitRate, formatDuration } from "../base/format";
import type { CachedTrack, TagInfo } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { PlayingIndicator } from "../base/widgets/PlayingIndicator";
import { StarRating } from "../base/widgets/StarRating";
import { TagPills } from "../tags/TagPills";
import { useCoverAllowed } from "./coverGate";
import { sameTags } from "./rowTags";

/**
 * Column widths; a heading and its cells share them. A column with little to show takes no more
 * than that needs: the rating its five stars, the time and the date added their longest values.
 * Where the list is short of room the columns give way in turn: first the tags (an empty Tags
 * column takes only its heading's room; one with pills gives way down to a pill's width), then
 * the title, the artist and the album together, down to a width that still reads. The widths they
 * start from let an artist or album name of about 20 characters show whole at the default window
 * size. Narrower than that the list scrolls sideways (the headings with it), and the title and
 * time stay pinned in view at its edges. The title takes the room that is left over.
 */
export const COL = {
  number: "w-10 shrink-0 text-right",
  art: "w-8 shrink-0",
  title: "pinned-cell left-0 min-w-[120px] flex-[1_1_154px]",
  artist: "min-w-20 flex-[0_1_130px]",
  album: "min-w-20 flex-[0_1_130px]",
  // Shrinking a thousand times faster than the title, artist and album, the tags give way
  // before them. The widths come from the list (TAGS_COLUMN), which knows whether any row has tags.
  tags: "min-w-(--tags-least) flex-[0_1000_var(--tags-want)]",
  bitRate: "w-14 shrink-0 text-right",
  rating: "w-20 shrink-0",
  plays: "w-16 shrink-0 text-right",
  added: "w-22 shrink-0 text-right",
  time: "pinned-cell right-0 w-12 shrink-0 justify-end",
} as const;

/** The Tags column's width and the least it gives way to, in px: with pills in it, and empty. */
export const TAGS_COLUMN = {
  tagged: { want: 160, least: 96 },
  empty: { want: 48, least: 48 },
} as const;

/** The narrowest width of each column, in px: what COL gives each at the least. */
const NARROWEST: Record<Exclude<keyof typeof COL, "tags">, number> = {
  number: 40,
  art: 32,
  title: 120,
  artist: 80,
  album: 80,
  bitRate: 56,
  rating: 80,
  plays: 64,
  added: 88,
  time: 48,
};

/** The room between cells and at the row's two ends (gap-2 and px-4). */
const CELL_GAP = 8;
const ROW_SIDES = 32;

export interface TrackColumns {
  showBitRate: boolean;
  showPlayCount: boolean;
  showAdded: boolean;
  showTagPills: boolean;
}

/** The narrowest a row of these columns gets before the list scrolls sideways, in px. */
export function narrowestRow(c: TrackColumns & { showArt: boolean; tagged: boolean }): number {
  const shown: Exclude<keyof typeof COL, "tags">[] = ["number", "title", "artist", "album", "rating", "time"];
  if (c.showArt) shown.push("art");
  if (c.showBitRate) shown.push("bitRate");
  if (c.showPlayCount) shown.push("plays");
  if (c.showAdded) shown.push("added");
  const tags = c.showTagPills ? [(c.tagged ? TAGS_COLUMN.tagged : TAGS_COLUMN.empty).least] : [];
  const widths = [...shown.map((col) => NARROWEST[col]), ...tags];
  return widths.reduce((sum, w) => sum + w, ROW_SIDES + CELL_GAP * (widths.length - 1));
}

export interface TrackRowProps extends TrackColumns {
  track: CachedTrack;
  index: number;
  size: number;
  start: number;
  isCurrent: boolean;
  /** Whether the player plays; only the current row uses it. */
  isPlaying: boolean;
  showArt: boolean;
  tags: readonly TagInfo[];
  focused: boolean;
  onPlay: (index: number) => void;
  onRatingChange: (id: string, rating: number) => void;
  onRemoveTag: (trackId: string, name: string) => void;
  onTagClick: (name: string) => void;
  onArtistClick: (artistId: string) => void;
  onAlbumClick: (albumId: string) => void;
  onMouseEnter: (index: number) => void;
  onContextMenu: (e: MouseEvent, index: number) => void;
}

function RowCover({ track, index }: { track: CachedTrack; index: number }) {
  const allowed = useCoverAllowed(index);
  return (
    <CoverImage
      coverArt={track.cover_art}
      artist={track.artist}
      albumName={track.album}
      size={80}
      className={`${COL.art} h-8 rounded`}
      deferLoad={!allowed}
      keepPrevious={false}
    />
  );
}

/** A link-style button to a page when there is an id, else the plain name. */
function LinkCell({ col, name, id, className, onOpen }: { col: string; name?: string | null; id?: string | null; className: string; onOpen: (id: string) => void }) {
  const text = name || "Unknown";
  if (!id) return <div className={`${className} truncate text-[12px] text-themed-secondary`} data-col={col}>{text}</div>;
  return (
    <div className={className} data-col={col}>
      <button
        type="button"
        title={text}
        className="max-w-full cursor-pointer truncate text-left text-[12px] text-themed-secondary hover:text-themed-primary hover:underline"
        onClick={(e) => {
          e.stopPropagation();
          onOpen(id);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        {text}
      </button>
    </div>
  );
}

function TrackRowView(p: TrackRowProps) {
  const t = p.track;
  // An element that takes another row while the pointer rests on it gets no mouseenter: the row
  // now under the pointer becomes the pointed one here instead.
  const element = useRef<HTMLDivElement>(null);
  const shown = useRef<number | null>(null);
  const { index, onMouseEnter } = p;
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = index;
    if (before !== null && before !== index && element.current?.matches(":hover")) onMouseEnter(index);
  }, [index, t.id, onMouseEnter]);
  return (
    <div
      ref={element}
      className="track-row absolute left-0 top-0 flex w-full items-center gap-2 px-4"
      style={{ height: p.size, transform: `translateY(${p.start}px)` }}
      data-track-row=""
      data-track-id={t.id}
      data-kbd-idx={p.index}
      data-focused={p.focused}
      onDoubleClick={() => p.onPlay(p.index)}
      onMouseEnter={() => p.onMouseEnter(p.index)}
      onContextMenu={(e) => p.onContextMenu(e, p.index)}
    >
      <div className={`${COL.number} text-[12px] tabular-nums text-themed-muted`} data-col="number">
        {p.isCurrent ? <PlayingIndicator playing={p.isPlaying} /> : p.index + 1}
      </div>
      {p.showArt && <RowCover track={t} index={p.index} />}
      <div data-col="title" className={`${COL.title} text-[13px] ${p.isCurrent ? "text-themed-accent" : "text-themed-primary"}`} title={t.title}>
        <span className="truncate">{t.title}</span>
      </div>
      <LinkCell col="artist" name={t.artist} id={t.artist_id} className={COL.artist} onOpen={p.onArtistClick} />
      <LinkCell col="album" name={t.album} id={t.album_id} className={COL.album} onOpen={p.onAlbumClick} />
      {p.showTagPills && (
        <TagPills
          trackId={t.id}
          tags={p.tags}
          lines={2}
          className={`${COL.tags} flex max-h-[34px] flex-wrap content-center items-center gap-x-[3px] gap-y-[2px] overflow-hidden`}
          refitOnResize
          onRemove={p.onRemoveTag}
          onClick={p.onTagClick}
        />
      )}
      {p.showBitRate && <div className={`${COL.bitRate} text-[12px] tabular-nums text-themed-muted`} data-col="bitRate">{formatBitRate(t.bit_rate)}</div>}
      <div className={COL.rating} data-col="rating">
        <StarRating size="sm" rating={t.user_rating ?? 0} onChange={(r) => p.onRatingChange(t.id, r)} />
      </div>
      {p.showPlayCount && <div className={`${COL.plays} text-[12px] tabular-nums text-themed-muted`} data-col="plays">{t.play_count ?? 0}</div>}
      {p.showAdded && <div className={`${COL.added} text-[12px] text-themed-muted`} data-col="added">{formatAddedDate(t.created)}</div>}
      <div className={`${COL.time} text-[12px] tabular-nums text-themed-muted`} data-col="time">{formatDuration(t.duration)}</div>
    </div>
  );
}

/** Handlers are left out: the list hands every row the same stable ones. */
export function sameRow(a: TrackRowProps, b: TrackRowProps): boolean {
  return (
    a.track === b.track &&
    a.index === b.index &&
    a.size === b.size &&
    a.start === b.start &&
    a.isCurrent === b.isCurrent &&
    a.isPlaying === b.isPlaying &&
    a.showBitRate === b.showBitRate &&
    a.showPlayCount === b.showPlayCount &&
    a.showAdded === b.showAdded &&
    a.showTagPills === b.showTagPills &&
    a.showArt === b.showArt &&
    a.focused === b.focused &&
    sameTags(a.tags, b.tags)
  );
}

export const TrackRow = memo(TrackRowView, sameRow);
