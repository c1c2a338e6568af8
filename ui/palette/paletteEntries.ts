// What the palette lists: the entries of its search step and the options of its tag step.
import type { Album, Artist, CachedTrack, Genre, PlaylistSummary } from "../base/types";
import type { LibraryResults } from "./useLibrarySearch";

export type SearchEntry =
  | { kind: "command" }
  | { kind: "playlist"; playlist: PlaylistSummary }
  | { kind: "artist"; artist: Artist }
  | { kind: "album"; album: Album }
  | { kind: "genre"; genre: Genre }
  | { kind: "track"; track: CachedTrack };

export type TagOption = { kind: "playlist"; playlist: PlaylistSummary } | { kind: "create"; name: string };

export const MAX_TAG_OPTIONS = 50;

/** Whether the query asks for the "Apply tag" command. */
export function offersApplyTag(query: string): boolean {
  const t = query.trim().toLowerCase();
  if (!t) return false;
  return "apply tag".includes(t) || t.includes("tag") || t.includes("apply");
}

/** Playlists whose name holds the query, in the order given; none for a blank query. */
export function playlistsMatching(playlists: PlaylistSummary[], query: string): PlaylistSummary[] {
  const t = query.trim().toLowerCase();
  if (!t) return [];
  return playlists.filter((p) => p.name.toLowerCase().includes(t));
}

export function searchEntries(query: string, playlists: PlaylistSummary[], results: LibraryResults): SearchEntry[] {
  const entries: SearchEntry[] = [];
  if (offersApplyTag(query)) entries.push({ kind: "command" });
  for (const playlist of playlistsMatching(playlists, query)) entries.push({ kind: "playlist", playlist });
  for (const artist of results.artists) entries.push({ kind: "artist", artist });
  for (const album of results.albums) entries.push({ kind: "album", album });
  for (const genre of results.genres) entries.push({ kind: "genre", genre });
  for (const track of results.songs) entries.push({ kind: "track", track });
  return entries;
}

/**
 * The tag step's options: the playlists in name order (case and accents ignored) whose name holds
 * the text, at most 50, then an option to create the trimmed text unless a playlist has that name.
 */
export function tagOptions(playlists: PlaylistSummary[], tagText: string): TagOption[] {
  const name = tagText.trim();
  const t = name.toLowerCase();
  const sorted = [...playlists].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }));
  const options: TagOption[] = sorted
    .filter((p) => !t || p.name.toLowerCase().includes(t))
    .slice(0, MAX_TAG_OPTIONS)
    .map((playlist) => ({ kind: "playlist", playlist }));
  if (name && !playlists.some((p) => p.name.toLowerCase() === t)) options.push({ kind: "create", name });
  return options;
}
