// One artist: every album with its tracks, album after album. The keyboard runs over all tracks
// as one list and Enter plays them all from the focused one; a double-click plays the row's own
// album from that row.
import { memo, useCallback, useMemo, useRef, type MouseEvent } from "react";
import { selectCurrentTrack, selectIsPlaying, usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../shell/navStore";
import type { AlbumDetail, Song } from "../shell/types";
import { CoverImage } from "../shell/widgets/CoverImage";
import { StarRating } from "../shell/widgets/StarRating";
import { rateAlbum, useTrackRowsNav } from "./albumPage";
import { albumFacts, AlbumTrackRow, PageLink } from "./AlbumTrackRow";
import { countOf } from "./plural";
import { showTrackMenu } from "./trackMenu";

interface ArtistAlbumSectionProps {
  album: AlbumDetail;
  /** Where the album's first track stands in the artist's flat track list. */
  flatOffset: number;
  focusIndex: number;
  currentId: string | null;
  isPlaying: boolean;
  onPlayTrack: (tracks: Song[], index: number) => void;
  onRate: (trackId: string, rating: number) => void;
  onAlbumRate: (albumId: string, rating: number) => void;
  onContextMenu: (e: MouseEvent, track: Song) => void;
  onEnter: (kbdIndex: number) => void;
  onOpenAlbum: (albumId: string) => void;
  onOpenArtist: (artistId: string) => void;
}

const NO_SONGS: Song[] = [];

const ArtistAlbumSection = memo(function ArtistAlbumSection(p: ArtistAlbumSectionProps) {
  const { album } = p;
  const songs = album.song ?? NO_SONGS;
  const { onPlayTrack } = p;
  const playHere = useCallback((i: number) => onPlayTrack(songs, i), [onPlayTrack, songs]);
  return (
    <section data-album-section={album.id}>
      <header className="mb-2 flex items-center gap-4">
        <button type="button" className="shrink-0 cursor-pointer" onClick={() => p.onOpenAlbum(album.id)} aria-label={`Open ${album.name}`}>
          <CoverImage coverArt={album.cover_art} artist={album.artist} albumName={album.name} size={300} className="h-20 w-20 rounded-lg" />
        </button>
        <div className="flex min-w-0 flex-col gap-1">
          <PageLink text={album.name} onOpen={() => p.onOpenAlbum(album.id)} className="text-[16px] font-semibold text-themed-primary" />
          <span className="text-[12px] text-themed-muted">{albumFacts(album)}</span>
          <StarRating size="sm" rating={album.user_rating ?? 0} onChange={(r) => p.onAlbumRate(album.id, r)} />
        </div>
      </header>
      {songs.map((track, i) => {
        const kbd = p.flatOffset + i;
        const current = track.id === p.currentId;
        return (
          <AlbumTrackRow
            key={track.id}
            track={track}
            position={i}
            kbdIndex={kbd}
            focused={kbd === p.focusIndex}
            isCurrent={current}
            isPlaying={current && p.isPlaying}
            layout={ARTIST_LAYOUT}
            onPlay={playHere}
            onEnter={p.onEnter}
            onContextMenu={p.onContextMenu}
            onRate={p.onRate}
            onOpenArtist={p.onOpenArtist}
          />
        );
      })}
    </section>
  );
});

const ARTIST_LAYOUT = { kind: "artist" } as const;

export function ArtistDetailView() {
  const artist = useNavStore((s) => s.selectedArtist);
  const albums = useNavStore((s) => s.artistAlbums);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  const currentId = usePlayerStore((s) => selectCurrentTrack(s)?.id ?? null);
  const isPlaying = usePlayerStore(selectIsPlaying);
  const scrollRef = useRef<HTMLDivElement>(null);

  const flat = useMemo(() => albums.flatMap((a) => a.song ?? NO_SONGS), [albums]);
  const offsets = useMemo(() => {
    let n = 0;
    return albums.map((a) => {
      const at = n;
      n += a.song?.length ?? 0;
      return at;
    });
  }, [albums]);

  const playTracks = useCallback((tracks: Song[], index: number) => void usePlayerStore.getState().playTrackInContext(tracks, index), []);
  const playFlat = useCallback((index: number) => playTracks(flat, index), [playTracks, flat]);
  const { focusIndex, isKeyboardNav, onEnter, onMouseMove } = useTrackRowsNav(flat, playFlat, scrollRef);

  const rate = useCallback((id: string, r: number) => void usePlayerStore.getState().setRating(id, r).catch(() => {}), []);
  const rateAlbumStars = useCallback((id: string, r: number) => void rateAlbum(id, r), []);
  const menu = useCallback((e: MouseEvent, track: Song) => showTrackMenu(e, track), []);
  const openAlbum = useCallback((id: string) => void loadAlbum(id), [loadAlbum]);
  const openArtist = useCallback((id: string) => void loadArtist(id), [loadArtist]);

  if (!artist) return null;
  const facts = countOf(albums.length, "album") + (flat.length > 0 ? ` · ${countOf(flat.length, "track")}` : "");

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto" data-view="artist-detail" onMouseMove={onMouseMove}>
      <div className="p-6">
        <header className="mb-6 flex flex-col gap-1.5">
          <h2 className="truncate text-[28px] font-bold leading-tight text-themed-primary" title={artist.name}>
            {artist.name}
          </h2>
          <span className="text-[12px] text-themed-muted" data-testid="artist-facts">
            {facts}
          </span>
          {flat.length > 0 && (
            <button
              type="button"
              onClick={() => playFlat(0)}
              className="mt-2 w-fit rounded-full bg-themed-accent px-5 py-1.5 text-[13px] font-medium text-white hover:brightness-110"
            >
              Play All
            </button>
          )}
        </header>
        <div className="flex flex-col gap-8" data-keyboard-nav={isKeyboardNav}>
          {albums.map((album, i) => (
            <ArtistAlbumSection
              key={album.id}
              album={album}
              flatOffset={offsets[i]}
              focusIndex={focusIndex}
              currentId={currentId}
              isPlaying={isPlaying}
              onPlayTrack={playTracks}
              onRate={rate}
              onAlbumRate={rateAlbumStars}
              onContextMenu={menu}
              onEnter={onEnter}
              onOpenAlbum={openAlbum}
              onOpenArtist={openArtist}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
