import { useEffect, useState } from "react";
import { api } from "../base/api";
import { SYNCING_HINT, SYNCING_TITLE } from "../base/EmptyText";
import { selectLibrarySyncing, selectSyncsEnded, useLibrarySyncStore } from "../base/librarySync";
import { TagIcon } from "../base/icons";
import { useNavStore } from "../base/navStore";
import type { Genre } from "../base/types";
import { countOf } from "../base/plural";

export function GenresView() {
  const [genres, setGenres] = useState<Genre[]>([]);
  const [loading, setLoading] = useState(true);
  const selected = useNavStore((s) => s.selectedGenre);
  const loadGenre = useNavStore((s) => s.loadGenre);
  const syncing = useLibrarySyncStore(selectLibrarySyncing);
  // The list is asked for again when a sync ends; the one on show stays until the answer is there.
  const syncsEnded = useLibrarySyncStore(selectSyncsEnded);

  useEffect(() => {
    let shown = true;
    api.getGenres().then(
      (list) => {
        if (!shown) return;
        setGenres(list);
        setLoading(false);
      },
      (e) => {
        console.error("Load genres error:", e);
        if (shown) setLoading(false);
      },
    );
    return () => {
      shown = false;
    };
  }, [syncsEnded]);

  return (
    <div className="flex h-full flex-col" data-view="genres">
      <div className="shrink-0 px-6 pb-3 pt-4">
        <h2 className="text-[22px] font-semibold text-themed-primary">Genres</h2>
        <p className="mt-0.5 text-[12px] text-themed-muted">{countOf(genres.length, "genre")}</p>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-6">
        {loading ? (
          <p className="text-[13px] text-themed-muted">Loading...</p>
        ) : genres.length === 0 ? (
          <p className="text-[13px] text-themed-muted">{syncing ? `${SYNCING_TITLE} ${SYNCING_HINT}` : "No genres found."}</p>
        ) : (
          <div className="grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-2">
            {genres.map((g) => (
              <button
                key={g.value}
                type="button"
                data-active={g.value === selected}
                className="nav-item flex cursor-pointer items-center gap-3 rounded-lg border border-themed bg-themed-secondary px-3 py-2.5 text-left"
                onClick={() => loadGenre(g.value)}
              >
                <span className="shrink-0 text-themed-muted">
                  <TagIcon size={16} />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-[13px] font-medium text-themed-primary">{g.value}</span>
                  <span className="block text-[11px] text-themed-muted">{countOf(g.song_count, "track")}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
