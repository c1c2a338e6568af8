// Tags of listed tracks: fetched in chunks, kept as a map from track id to its tags, and removed
// from a track through its pill.
import { api } from "../base/api";
import { reportFailure } from "../base/notices";
import type { TagInfo, TrackTags } from "../base/types";
import { reportTagsChanged } from "../tags/tagsStore";

export const TAG_CHUNK = 120;

export type TagMap = ReadonlyMap<string, readonly TagInfo[]>;

export const NO_TAGS: readonly TagInfo[] = [];
export const EMPTY_TAG_MAP: TagMap = new Map();

/** The map of the answers; an entry names its track "trackId", or "track_id" in older records. */
export function tagMapOf(answers: readonly (TrackTags & { track_id?: string })[]): Map<string, readonly TagInfo[]> {
  const map = new Map<string, readonly TagInfo[]>();
  for (const entry of answers) {
    const id = entry.trackId ?? entry.track_id;
    if (id !== undefined) map.set(id, entry.tags ?? NO_TAGS);
  }
  return map;
}

/** The tags of these tracks, asked for in chunks of `chunk` ids all at once; rejects if any chunk fails. */
export async function fetchTagMap(ids: readonly string[], chunk = TAG_CHUNK): Promise<Map<string, readonly TagInfo[]>> {
  const calls: Promise<TrackTags[]>[] = [];
  for (let i = 0; i < ids.length; i += chunk) calls.push(api.getCachedTagsForTracks(ids.slice(i, i + chunk)));
  const answers = await Promise.all(calls);
  return tagMapOf(answers.flat());
}

/** The known tags with those of `more` added or replaced, track by track. */
export function withTags(known: TagMap, more: TagMap): TagMap {
  if (more.size === 0) return known;
  const next = new Map(known);
  for (const [id, tags] of more) next.set(id, tags);
  return next;
}

/** The map with `name` (exactly) taken off one track. */
export function withoutTag(map: TagMap, trackId: string, name: string): TagMap {
  const tags = map.get(trackId);
  if (!tags) return map;
  const next = new Map(map);
  next.set(
    trackId,
    tags.filter((t) => t.name !== name),
  );
  return next;
}

/** Removes a tag from a track and tells the page; answers whether it was removed. */
export async function removeTrackTag(trackId: string, name: string): Promise<boolean> {
  try {
    await api.removePlaylistTag(trackId, name);
  } catch (e) {
    console.error("Failed to remove tag:", e);
    reportFailure("Could not remove the tag", e);
    return false;
  }
  reportTagsChanged();
  return true;
}

/** Whether two tag lists show the same: the same names and colours in the same places. */
export function sameTags(a: readonly TagInfo[], b: readonly TagInfo[]): boolean {
  return a === b || (a.length === b.length && a.every((t, i) => t.name === b[i].name && t.color === b[i].color));
}
