// An album as a card: cover with a play button, name, artist and year, tilting under the pointer.
import { memo, type MouseEvent } from "react";
import { PlayIcon } from "../base/icons";
import type { Album } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { playAlbum } from "./playAlbum";
import { useTilt } from "./useTilt";

/** A card's least width in the grids, and the space between cards (0.75 rem), in px. */
export const ALBUM_CARD_MIN_WIDTH = 156;
export const ALBUM_GRID_GAP = 12;

/** The card grids: as many columns of at least 156 px as fit. */
export const ALBUM_GRID_STYLE = {
  gridTemplateColumns: `repeat(auto-fill, minmax(${ALBUM_CARD_MIN_WIDTH}px, 1fr))`,
  gap: ALBUM_GRID_GAP,
} as const;

/** What the list keys hook hands each item. */
export interface CardItemProps {
  "data-kbd-idx": number;
  "data-focused": boolean;
  onMouseEnter: () => void;
}

interface AlbumCardProps {
  album: Album;
  onClick: (album: Album) => void;
  onArtistClick?: (album: Album) => void;
  showYear?: boolean;
  itemProps: CardItemProps;
}

function AlbumCardInner({ album, onClick, onArtistClick, showYear = true, itemProps }: AlbumCardProps) {
  const { cardRef, shineRef, textRef, onMouseEnter } = useTilt();
  const artist = album.artist || "Unknown Artist";

  const play = (e: MouseEvent) => {
    e.stopPropagation();
    void playAlbum(album.id);
  };
  const openArtist = (e: MouseEvent) => {
    e.stopPropagation();
    onArtistClick?.(album);
  };

  return (
    <div
      ref={cardRef}
      data-kbd-idx={itemProps["data-kbd-idx"]}
      data-focused={itemProps["data-focused"]}
      data-album-card={album.id}
      onClick={() => onClick(album)}
      onMouseEnter={(e) => {
        onMouseEnter(e);
        itemProps.onMouseEnter();
      }}
      className="album-card group relative cursor-pointer rounded-xl bg-themed-secondary p-2.5"
    >
      <div ref={shineRef} className="tilt-shine" />
      <div className="relative">
        <CoverImage
          coverArt={album.cover_art}
          artist={album.artist}
          albumName={album.name}
          size={300}
          className="aspect-square w-full rounded-lg"
        />
        <button
          type="button"
          title="Play album"
          aria-label="Play album"
          onClick={play}
          className="absolute bottom-2 right-2 flex h-9 w-9 items-center justify-center rounded-full bg-themed-accent text-white opacity-0 shadow-lg transition-opacity duration-150 group-hover:opacity-100 focus:opacity-100"
        >
          <PlayIcon size={14} className="ml-0.5 fill-current" />
        </button>
      </div>
      <div ref={textRef} className="mt-2 flex min-w-0 flex-col">
        <span className="truncate text-[13px] font-medium text-themed-primary" title={album.name}>
          {album.name}
        </span>
        {onArtistClick ? (
          <button
            type="button"
            onClick={openArtist}
            className="truncate text-left text-[11px] text-themed-secondary hover:text-themed-primary hover:underline"
          >
            {artist}
          </button>
        ) : (
          <span className="truncate text-[11px] text-themed-secondary">{artist}</span>
        )}
        {showYear && album.year != null && <span className="text-[11px] text-themed-muted">{album.year}</span>}
      </div>
    </div>
  );
}

// The list keys hook hands out fresh item objects on every focus move; a card redraws only when
// what it shows changes.
export const AlbumCard = memo(
  AlbumCardInner,
  (a, b) =>
    a.album === b.album &&
    a.onClick === b.onClick &&
    a.onArtistClick === b.onArtistClick &&
    a.showYear === b.showYear &&
    a.itemProps["data-kbd-idx"] === b.itemProps["data-kbd-idx"] &&
    a.itemProps["data-focused"] === b.itemProps["data-focused"],
);
