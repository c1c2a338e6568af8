import { useCallback, useState } from "react";
import { api } from "../base/api";
import { LibraryEmptyText } from "../base/EmptyText";
import { countOf } from "../base/plural";
import { TrackList } from "./TrackList";
import { INITIAL_TRACK_SORT, nextSort, trackSortKey, type TrackSort, type TrackSortField } from "./trackSort";

/**
 * "120 tracks", or "50 tracks+" while more may follow the rows shown. Without a row there is
 * nothing for more to follow (a first page that failed leaves the list empty): "0 tracks".
 */
export const tracksCount = (count: number, hasMore: boolean) => countOf(count, "track") + (hasMore && count > 0 ? "+" : "");

export function TracksView() {
  const [sort, setSort] = useState<TrackSort>(INITIAL_TRACK_SORT);
  const fetchPage = useCallback(
    (offset: number, limit: number) => api.getAllTracks(offset, limit, sort.field, sort.direction),
    [sort],
  );
  return (
    <div className="h-full" data-view="tracks">
      <TrackList<TrackSortField>
        fetchPage={fetchPage}
        resetKey={trackSortKey(sort)}
        title="Tracks"
        subtitle={tracksCount}
        showPlayCount
        showAdded
        sortField={sort.field}
        sortDirection={sort.direction}
        onSortChange={(field) => setSort((s) => nextSort(s, field))}
        emptyContent={<LibraryEmptyText title="No tracks in library." hint="Sync your library from Settings to see tracks here." />}
      />
    </div>
  );
}
