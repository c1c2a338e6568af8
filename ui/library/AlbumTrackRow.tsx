// The tracks of an album as the album and artist pages list them: number (or the playing bars),
// title, artist, tag pills on the album page, bit rate, stars and length; and the pieces of the
// two pages' headers.
import { memo } from "react";
import { selectCurrentTrack, selectIsPlaying, usePlayerStore } from "../player/playerStore";
import { formatBitRate, formatDuration } from "../base/format";
import { useNavStore } from "../base/navStore";
import type { AlbumDetail, Song, TagInfo } from "../base/types";
import { PlayingIndicator } from "../base/widgets/PlayingIndicator";
import { StarRating } from "../base/widgets/StarRating";
import { TagPills } from "../tags/TagPills";
import { NO_TAGS, sameTags, type TagMap } from "./rowTags";
import { countOf } from "../base/plural";
import { showTrackMenu } from "./trackMenu";

/** The line under an album's name: year, track count and genre, each when known. */
export function albumFacts(album: AlbumDetail): string {
  const year = album.year != null ? `${album.year} · ` : "";
  const genre = album.genre ? ` · ${album.genre}` : "";
  return `${year}${countOf(album.song?.length ?? 0, "track")}${genre}`;
}

/** A link-style button that opens a page and keeps its click from reaching the row. */
export function PageLink({ text, onOpen, className }: { text: string; onOpen: () => void; className: string }) {
  return (
    <button
      type="button"
      title={text}
      className={`max-w-full cursor-pointer truncate text-left hover:text-themed-primary hover:underline ${className}`}
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {text}
    </button>
  );
}

/** The page's name as its heading. */
export function PageTitle({ name }: { name: string }) {
  return (
    <h2 className="truncate text-[28px] font-bold leading-tight text-themed-primary" title={name}>
      {name}
    </h2>
  );
}

export function PlayAllButton({ onPlay }: { onPlay: () => void }) {
  return (
    <button
      type="button"
      onClick={onPlay}
      className="mt-2 w-fit rounded-full bg-themed-accent px-5 py-1.5 text-[13px] font-medium text-white hover:brightness-110"
    >
      Play All
    </button>
  );
}

/**
 * The least width of the album page's and the artist page's rows: the title keeps 160 px beside
 * the columns of fixed width (and, on the album page, room for a short tag and the count). A page
 * narrower than its rows scrolls sideways instead of squeezing the titles out of sight.
 */
export const ALBUM_ROW_MIN_WIDTH = 568;
export const ARTIST_ROW_MIN_WIDTH = 628;
/** The pages' padding (p-6), both sides together. */
export const PAGE_PADDING = 48;
/**
 * A header of the album or the artist page (the page's scroller is its size container): as wide
 * as the view and held in it, so that where the rows are wider than a narrow view and scroll
 * sideways, names, facts and buttons stay in sight instead of running past the view's edge.
 */
export const PAGE_HEADER = "sticky left-6 w-[calc(100cqw-48px)]";

// The rows' own actions: the same for every row, so they never make a row draw again.
const rateTrack = (trackId: string, rating: number) => void usePlayerStore.getState().setRating(trackId, rating).catch(() => {});
export const openArtist = (artistId: string) => void useNavStore.getState().loadArtist(artistId);

interface AlbumTrackRowProps {
  track: Song;
  /** The track's place in its album. */
  position: number;
  /** The row's place in the page's keyboard order. */
  kbdIndex: number;
  focused: boolean;
  isCurrent: boolean;
  /** Whether the player plays; only the current row uses it. */
  isPlaying: boolean;
  /**
   * The album page names a track's artist under its title, and only when it differs from the
   * album's; the artist page gives every track an artist column ("Unknown" without one).
   */
  layout: { kind: "album"; albumArtist: string | null | undefined; tags: readonly TagInfo[] } | { kind: "artist" };
  onPlay: (position: number) => void;
  onEnter: (kbdIndex: number) => void;
  onTagClick?: (name: string) => void;
  onRemoveTag?: (trackId: string, name: string) => void;
}

function ArtistCell({ track, fallback, className }: { track: Song; fallback: string; className: string }) {
  const name = track.artist || fallback;
  if (!track.artist_id) return <span className={`truncate ${className}`}>{name}</span>;
  const id = track.artist_id;
  return <PageLink text={name} onOpen={() => openArtist(id)} className={className} />;
}

function AlbumTrackRowView(p: AlbumTrackRowProps) {
  const t = p.track;
  const { layout } = p;
  const subArtist = layout.kind === "album" && t.artist && t.artist !== layout.albumArtist;
  const tags = layout.kind === "album" ? layout.tags : [];
  return (
    <div
      className="track-row flex h-11 items-center gap-3 px-3"
      data-track-row=""
      data-track-id={t.id}
      data-kbd-idx={p.kbdIndex}
      data-focused={p.focused}
      onDoubleClick={() => p.onPlay(p.position)}
      onMouseEnter={() => p.onEnter(p.kbdIndex)}
      onContextMenu={(e) => showTrackMenu(e, t)}
    >
      <div className="w-8 shrink-0 text-right text-[12px] tabular-nums text-themed-muted" data-col="number">
        {p.isCurrent ? <PlayingIndicator playing={p.isPlaying} /> : (t.track ?? p.position + 1)}
      </div>
      <div className="flex min-w-[160px] flex-1 flex-col" data-col="title">
        <span className={`truncate text-[13px] ${p.isCurrent ? "text-themed-accent" : "text-themed-primary"}`} title={t.title}>
          {t.title}
        </span>
        {subArtist && <ArtistCell track={t} fallback="" className="text-[11px] text-themed-muted" />}
      </div>
      {layout.kind === "artist" && (
        <div className="flex w-40 shrink-0 min-w-0" data-col="artist">
          <ArtistCell track={t} fallback="Unknown" className="text-[12px] text-themed-secondary" />
        </div>
      )}
      {tags.length > 0 && (
        <TagPills
          trackId={t.id}
          tags={tags}
          lines={1}
          refitOnResize
          className="flex min-w-0 max-w-[45%] items-center gap-[3px] overflow-hidden"
          onClick={p.onTagClick}
          onRemove={p.onRemoveTag}
        />
      )}
      <div className="w-12 shrink-0 text-right text-[12px] tabular-nums text-themed-muted" data-col="bitRate">
        {formatBitRate(t.bit_rate)}
      </div>
      <div className="w-24 shrink-0" data-col="rating">
        <StarRating size="sm" rating={t.user_rating ?? 0} onChange={(r) => rateTrack(t.id, r)} />
      </div>
      <div className="w-12 shrink-0 text-right text-[12px] tabular-nums text-themed-muted" data-col="time">
        {formatDuration(t.duration)}
      </div>
    </div>
  );
}

/** Handlers are left out: the pages hand every row the same stable ones. */
function sameRow(a: AlbumTrackRowProps, b: AlbumTrackRowProps): boolean {
  const sameLayout =
    a.layout.kind === b.layout.kind &&
    (a.layout.kind === "artist" ||
      (b.layout.kind === "album" && a.layout.albumArtist === b.layout.albumArtist && sameTags(a.layout.tags, b.layout.tags)));
  return (
    a.track === b.track &&
    a.position === b.position &&
    a.kbdIndex === b.kbdIndex &&
    a.focused === b.focused &&
    a.isCurrent === b.isCurrent &&
    a.isPlaying === b.isPlaying &&
    sameLayout
  );
}

const AlbumTrackRow = memo(AlbumTrackRowView, sameRow);

export interface AlbumTrackRowsProps {
  tracks: readonly Song[];
  /** Where the first of these rows stands in the page's keyboard order. */
  firstKbdIndex: number;
  focusIndex: number;
  /** As for a row; the album page's tags come as the map of the shown tracks' tags. */
  layout: { kind: "album"; albumArtist: string | null | undefined; tags: TagMap } | { kind: "artist" };
  /** Plays these tracks from the given one. */
  onPlay: (position: number) => void;
  onEnter: (kbdIndex: number) => void;
  onTagClick?: (name: string) => void;
  onRemoveTag?: (trackId: string, name: string) => void;
}

const ARTIST_LAYOUT = { kind: "artist" } as const;

/** The rows of a run of an album's tracks, the playing one marked. */
export function AlbumTrackRows(p: AlbumTrackRowsProps) {
  const currentId = usePlayerStore((s) => selectCurrentTrack(s)?.id ?? null);
  const isPlaying = usePlayerStore(selectIsPlaying);
  const { layout } = p;
  return p.tracks.map((track, i) => {
    const kbd = p.firstKbdIndex + i;
    const current = track.id === currentId;
    return (
      <AlbumTrackRow
        key={track.id}
        track={track}
        position={i}
        kbdIndex={kbd}
        focused={kbd === p.focusIndex}
        isCurrent={current}
        isPlaying={current && isPlaying}
        layout={
          layout.kind === "album"
            ? { kind: "album", albumArtist: layout.albumArtist, tags: layout.tags.get(track.id) ?? NO_TAGS }
            : ARTIST_LAYOUT
        }
        onPlay={p.onPlay}
        onEnter={p.onEnter}
        onTagClick={p.onTagClick}
        onRemoveTag={p.onRemoveTag}
      />
    );
  });
}
