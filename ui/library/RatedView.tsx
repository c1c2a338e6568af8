import { api } from "../base/api";
import { LibraryEmptyText } from "../base/EmptyText";
import { countOf } from "../base/plural";
import { TrackList } from "./TrackList";

const fetchRated = (offset: number, limit: number) => api.getCachedTracksByRating(offset, limit);
const ratedCount = (count: number) => countOf(count, "rated track");

export function RatedView() {
  return (
    <div className="h-full" data-view="rated">
      <TrackList
        fetchPage={fetchRated}
        resetKey="rated"
        title="Top Rated"
        subtitle={ratedCount}
        showBitRate
        removeOnZeroRating
        emptyContent={<LibraryEmptyText title="No rated tracks yet." hint="Rate tracks using the star icons, then they’ll appear here." />}
      />
    </div>
  );
}
