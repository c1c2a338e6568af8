// The palette's library search: a short delay after the last keystroke, then the cache's
// search with the matching genres. Only the newest search's answer is kept.
import { useCallback, useEffect, useRef, useState } from "react";
import { onAccountSwitch } from "../base/account";
import { api } from "../base/api";
import type { Album, Artist, CachedTrack, Genre } from "../base/types";

export interface LibraryResults {
  artists: Artist[];
  albums: Album[];
  songs: CachedTrack[];
  genres: Genre[];
}

export const EMPTY_RESULTS: LibraryResults = { artists: [], albums: [], songs: [], genres: [] };

export const SEARCH_DELAY_MS = 50;

// The genre list is read once and kept while the same account is signed in; a failed read is
// tried again.
let genres: Genre[] | null = null;
let accountSwitches = 0;
onAccountSwitch(() => {
  genres = null;
  accountSwitches++;
});

async function loadGenres(): Promise<Genre[]> {
  if (genres) return genres;
  const asked = accountSwitches;
  try {
    const list = (await api.getGenres()) ?? [];
    if (asked === accountSwitches) genres = list;
    return list;
  } catch {
    return [];
  }
}

/** For tests: a freshly loaded page. */
export function resetGenresForTests(): void {
  genres = null;
}

export function useLibrarySearch() {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<LibraryResults>(EMPTY_RESULTS);
  const [loading, setLoading] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const cancelPending = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  }, []);

  useEffect(() => cancelPending, [cancelPending]);

  const search = useCallback(
    (text: string) => {
      setQuery(text);
      cancelPending();
      if (!text.trim()) {
        seq.current++;
        setResults(EMPTY_RESULTS);
        setLoading(false);
        return;
      }
      timer.current = setTimeout(async () => {
        timer.current = null;
        const mine = ++seq.current;
        setLoading(true);
        try {
          const [found, allGenres] = await Promise.all([api.searchAll(text), loadGenres()]);
          if (mine !== seq.current) return;
          const needle = text.toLowerCase();
          setResults({
            artists: found?.artists ?? [],
            albums: found?.albums ?? [],
            songs: found?.songs ?? [],
            genres: allGenres.filter((g) => g.value.toLowerCase().includes(needle)),
          });
          setLoading(false);
        } catch {
          if (mine === seq.current) setLoading(false);
        }
      }, SEARCH_DELAY_MS);
    },
    [cancelPending],
  );

  const clear = useCallback(() => {
    cancelPending();
    seq.current++;
    setQuery("");
    setResults(EMPTY_RESULTS);
    setLoading(false);
  }, [cancelPending]);

  return { query, results, loading, search, clear };
}
