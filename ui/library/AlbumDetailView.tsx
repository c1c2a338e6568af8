// One album: its cover, facts and stars, "Play All", and its tracks with their tags.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePlayerStore } from "../player/playerStore";
import { api } from "../base/api";
import { useNavStore } from "../base/navStore";
import type { Song } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { StarRating } from "../base/widgets/StarRating";
import { useTagsChanged } from "../tags/tagsStore";
import { rateAlbum, useTrackRowsNav } from "./albumPage";
import { ALBUM_ROW_MIN_WIDTH, albumFacts, AlbumTrackRows, openArtist, PAGE_HEADER, PAGE_PADDING, PageLink, PageTitle, PlayAllButton } from "./AlbumTrackRow";
import { EMPTY_TAG_MAP, removeTrackTag, tagMapOf, withoutTag, type TagMap } from "./rowTags";

/** How long the track list must stay the same before its tags are asked for. */
export const TAG_LOAD_DELAY_MS = 150;

const NO_SONGS: Song[] = [];

export function AlbumDetailView() {
  const album = useNavStore((s) => s.selectedAlbum);
  const navigateToPlaylist = useNavStore((s) => s.navigateToPlaylist);
  const songs = album?.song ?? NO_SONGS;
  const scrollRef = useRef<HTMLDivElement>(null);

  const [tagMap, setTagMap] = useState<TagMap>(EMPTY_TAG_MAP);
  // Only the newest tag request may fill the map: an answer for tracks no longer shown is dropped.
  const tagRequest = useRef<object | null>(null);
  const loadTags = useCallback((tracks: readonly Song[]) => {
    const request = {};
    tagRequest.current = request;
    if (tracks.length === 0) {
      setTagMap(EMPTY_TAG_MAP);
      return;
    }
    api.getCachedTagsForTracks(tracks.map((t) => t.id)).then(
      (answer) => {
        if (request === tagRequest.current) setTagMap(tagMapOf(answer));
      },
      () => {
        // Tags are extra: the rows stand without them.
      },
    );
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => loadTags(songs), TAG_LOAD_DELAY_MS);
    return () => {
      clearTimeout(timer);
      // Leaving, or a newer list, makes any answer on its way stale.
      tagRequest.current = null;
    };
  }, [songs, loadTags]);

  useTagsChanged(() => loadTags(songs));

  const play = useCallback((index: number) => void usePlayerStore.getState().playTrackInContext(songs, index), [songs]);
  const { focusIndex, isKeyboardNav, onEnter, onMouseMove } = useTrackRowsNav(songs, play, scrollRef);

  const removeTag = useCallback(async (trackId: string, name: string) => {
    if (await removeTrackTag(trackId, name)) setTagMap((m) => withoutTag(m, trackId, name));
  }, []);

  if (!album) return null;
  const artistName = album.artist || "Unknown Artist";
  const artistId = album.artist_id;

  return (
    <div ref={scrollRef} className="@container h-full overflow-auto" data-view="album-detail" onMouseMove={onMouseMove}>
      <div className="p-6" style={{ minWidth: ALBUM_ROW_MIN_WIDTH + PAGE_PADDING }}>
        {/* Where the view is too narrow for the cover and the names side by side, the names go under it. */}
        <header className={`${PAGE_HEADER} mb-6 flex flex-wrap items-end gap-6`}>
          <CoverImage coverArt={album.cover_art} artist={album.artist} albumName={album.name} size={300} className="h-48 w-48 shrink-0 rounded-xl shadow-lg" />
          <div className="flex min-w-[200px] flex-1 flex-col gap-1.5">
            <PageTitle name={album.name} />
            {artistId ? (
              <PageLink text={artistName} onOpen={() => openArtist(artistId)} className="text-[15px] text-themed-secondary" />
            ) : (
              <span className="truncate text-[15px] text-themed-secondary">{artistName}</span>
            )}
            <span className="text-[12px] text-themed-muted" data-testid="album-facts">
              {albumFacts(album)}
            </span>
            <StarRating size="md" rating={album.user_rating ?? 0} onChange={(r) => void rateAlbum(album.id, r)} />
            <PlayAllButton onPlay={() => songs.length > 0 && play(0)} />
          </div>
        </header>
        <div data-keyboard-nav={isKeyboardNav}>
          <AlbumTrackRows
            tracks={songs}
            firstKbdIndex={0}
            focusIndex={focusIndex}
            layout={{ kind: "album", albumArtist: album.artist, tags: tagMap }}
            onPlay={play}
            onEnter={onEnter}
            onTagClick={navigateToPlaylist}
            onRemoveTag={removeTag}
          />
        </div>
      </div>
    </div>
  );
}
