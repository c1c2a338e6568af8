// The sidebar's artist list, in the server's order; the open artist is marked.
import { useEffect } from "react";
import { useSyncEnded } from "../base/librarySync";
import { useNavStore } from "../base/navStore";
import { selectArtists, useLibraryStore } from "./libraryStore";

export function ArtistsSidebar() {
  const artists = useLibraryStore(selectArtists);
  const loadArtists = useLibraryStore((s) => s.loadArtists);
  const selectedId = useNavStore((s) => s.selectedArtist?.id ?? null);
  const loadArtist = useNavStore((s) => s.loadArtist);

  useEffect(() => {
    void loadArtists();
  }, [loadArtists]);
  useSyncEnded(() => void loadArtists());

  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3" data-testid="artists-sidebar">
      <div className="section-label">Artists</div>
      {artists.map((artist) => (
        <button
          key={artist.id}
          type="button"
          data-active={artist.id === selectedId}
          onClick={() => void loadArtist(artist.id)}
          className="nav-item flex w-full items-center gap-2 rounded-md px-[10px] py-[5px] text-left text-[12px]"
        >
          <span className="min-w-0 flex-1 truncate" title={artist.name}>
            {artist.name}
          </span>
          {artist.album_count != null && <span className="text-[10px] text-themed-muted opacity-60">{artist.album_count}</span>}
        </button>
      ))}
    </div>
  );
}
