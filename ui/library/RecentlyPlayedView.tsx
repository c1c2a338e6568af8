// The start view after sign-in: the albums the user played lately, as cards, newest first.
import { useCallback, useEffect, useRef } from "react";
import { useSyncEnded } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import type { Album } from "../base/types";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { AlbumCard, ALBUM_GRID_STYLE } from "./AlbumCard";
import { selectAlbums, useLibraryStore } from "./libraryStore";

export function RecentlyPlayedView() {
  const albums = useLibraryStore(selectAlbums);
  const loadAlbums = useLibraryStore((s) => s.loadAlbums);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  const scrollRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void loadAlbums("recent");
  }, [loadAlbums]);
  useSyncEnded(() => void loadAlbums("recent"));

  const openAlbum = useCallback((album: Album) => void loadAlbum(album.id), [loadAlbum]);
  const openArtist = useCallback(
    (album: Album) => {
      if (album.artist_id) void loadArtist(album.artist_id);
    },
    [loadArtist],
  );

  const { getItemProps, isKeyboardNav, handleMouseMove } = useListKeyboardNav({
    itemCount: albums.length,
    onActivate: (i) => openAlbum(albums[i]),
    scrollRef,
  });

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto" data-view="albums" onMouseMove={handleMouseMove}>
      <div className="p-6">
        <h2 className="mb-4 text-[22px] font-bold text-themed-primary">Recently Played</h2>
        {albums.length === 0 ? (
          <p className="text-[14px] text-themed-secondary">Albums will appear here as you listen.</p>
        ) : (
          <div className="grid" style={ALBUM_GRID_STYLE} data-keyboard-nav={isKeyboardNav}>
            {albums.map((album, i) => (
              <AlbumCard key={album.id} album={album} onClick={openAlbum} onArtistClick={openArtist} itemProps={getItemProps(i)} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
