// One artist: every album with its tracks, album after album. The keyboard runs over all tracks
// as one list and Enter plays them all from the focused one; a double-click plays the row's own
// album from that row.
import { memo, useCallback, useMemo, useRef } from "react";
import { usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../base/navStore";
import type { AlbumDetail, Song } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { StarRating } from "../base/widgets/StarRating";
import { rateAlbum, useTrackRowsNav } from "./albumPage";
import { albumFacts, AlbumTrackRows, ARTIST_ROW_MIN_WIDTH, PAGE_HEADER, PAGE_PADDING, PageLink, PageTitle, PlayAllButton } from "./AlbumTrackRow";
import { countOf } from "../base/plural";

interface ArtistAlbumSectionProps {
  album: AlbumDetail;
  /** Where the album's first track stands in the artist's flat track list. */
  flatOffset: number;
  focusIndex: number;
  onPlayTrack: (tracks: Song[], index: number) => void;
  onAlbumRate: (albumId: string, rating: number) => void;
  onEnter: (kbdIndex: number) => void;
  onOpenAlbum: (albumId: string) => void;
}

const NO_SONGS: Song[] = [];

const ArtistAlbumSection = memo(function ArtistAlbumSection(p: ArtistAlbumSectionProps) {
  const { album } = p;
  const songs = album.song ?? NO_SONGS;
  const { onPlayTrack } = p;
  const playHere = useCallback((i: number) => onPlayTrack(songs, i), [onPlayTrack, songs]);
  return (
    <section data-album-section={album.id}>
      <header className={`${PAGE_HEADER} mb-2 flex items-center gap-4`}>
        <button type="button" className="shrink-0 cursor-pointer" onClick={() => p.onOpenAlbum(album.id)} aria-label={`Open ${album.name}`}>
          <CoverImage coverArt={album.cover_art} artist={album.artist} albumName={album.name} size={300} className="h-20 w-20 rounded-lg" />
        </button>
        <div className="flex min-w-0 flex-col gap-1">
          <PageLink text={album.name} onOpen={() => p.onOpenAlbum(album.id)} className="text-[16px] font-semibold text-themed-primary" />
          <span className="text-[12px] text-themed-muted">{albumFacts(album)}</span>
          <StarRating size="sm" rating={album.user_rating ?? 0} onChange={(r) => p.onAlbumRate(album.id, r)} />
        </div>
      </header>
      <AlbumTrackRows
        tracks={songs}
        firstKbdIndex={p.flatOffset}
        focusIndex={p.focusIndex}
        layout={{ kind: "artist" }}
        onPlay={playHere}
        onEnter={p.onEnter}
      />
    </section>
  );
});

export function ArtistDetailView() {
  const artist = useNavStore((s) => s.selectedArtist);
  const albums = useNavStore((s) => s.artistAlbums);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const scrollRef = useRef<HTMLDivElement>(null);

  const flat = useMemo(() => albums.flatMap((a) => a.song ?? NO_SONGS), [albums]);
  const offsets = useMemo(() => {
    const starts: number[] = [];
    let n = 0;
    for (const a of albums) {
      starts.push(n);
      n += a.song?.length ?? 0;
    }
    return starts;
  }, [albums]);

  const playTracks = useCallback((tracks: Song[], index: number) => void usePlayerStore.getState().playTrackInContext(tracks, index), []);
  const playFlat = useCallback((index: number) => playTracks(flat, index), [playTracks, flat]);
  const { focusIndex, isKeyboardNav, onEnter, onMouseMove } = useTrackRowsNav(flat, playFlat, scrollRef);

  const rateAlbumStars = useCallback((id: string, r: number) => void rateAlbum(id, r), []);
  const openAlbum = useCallback((id: string) => void loadAlbum(id), [loadAlbum]);

  if (!artist) return null;
  const facts = countOf(albums.length, "album") + (flat.length > 0 ? ` · ${countOf(flat.length, "track")}` : "");

  return (
    <div ref={scrollRef} className="@container h-full overflow-auto" data-view="artist-detail" onMouseMove={onMouseMove}>
      <div className="p-6" style={{ minWidth: ARTIST_ROW_MIN_WIDTH + PAGE_PADDING }}>
        <header className={`${PAGE_HEADER} mb-6 flex flex-col gap-1.5`}>
          <PageTitle name={artist.name} />
          <span className="text-[12px] text-themed-muted" data-testid="artist-facts">
            {facts}
          </span>
          {flat.length > 0 && <PlayAllButton onPlay={() => playFlat(0)} />}
        </header>
        <div className="flex flex-col gap-8" data-keyboard-nav={isKeyboardNav}>
          {albums.map((album, i) => (
            <ArtistAlbumSection
              key={album.id}
              album={album}
              flatOffset={offsets[i]}
              focusIndex={focusIndex}
              onPlayTrack={playTracks}
              onAlbumRate={rateAlbumStars}
              onEnter={onEnter}
              onOpenAlbum={openAlbum}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
