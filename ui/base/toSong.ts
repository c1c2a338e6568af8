import { TRACK_FIELDS, UNPLAYED_TRACK_FIELDS } from "./types";
import type { CachedTrack, Song } from "./types";

/** The keys of the track object the playback and queue commands take, in their order. */
const SONG_KEYS = Object.keys(TRACK_FIELDS).filter(
  (key) => !(UNPLAYED_TRACK_FIELDS as readonly string[]).includes(key),
);

/**
 * A listed track as the playback commands take it: a new object with exactly those keys, each
 * copied as it is; a key the listed track lacks stays undefined and is left out of the JSON.
 */
export function toSong(track: CachedTrack | Song): Song {
  const from = track as Record<string, unknown>;
  const song: Record<string, unknown> = {};
  for (const key of SONG_KEYS) song[key] = from[key];
  return song as unknown as Song;
}
