import { useCallback } from "react";
import { api } from "../base/api";
import { useNavStore } from "../base/navStore";
import { EmptyText } from "../base/EmptyText";
import { TrackList } from "./TrackList";
import { tracksCount } from "./TracksView";

export function GenreDetailView() {
  const genre = useNavStore((s) => s.selectedGenre);
  const fetchPage = useCallback(
    (offset: number, limit: number) => (genre === null ? Promise.resolve([]) : api.getSongsByGenre(genre, limit, offset)),
    [genre],
  );
  return (
    <div className="h-full" data-view="genre-detail">
      <TrackList
        fetchPage={fetchPage}
        resetKey={genre ?? ""}
        title={genre ?? ""}
        subtitle={tracksCount}
        emptyContent={<EmptyText title="No tracks in this genre." />}
      />
    </div>
  );
}
