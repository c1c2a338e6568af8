import type { CachedTrack, Song } from "../shell/types";

/** The keys of the track object the playback and queue commands take, in their order. */
const SONG_KEYS = [
  "id",
  "title",
  "album",
  "album_id",
  "artist",
  "artist_id",
  "track",
  "year",
  "genre",
  "duration",
  "bit_rate",
  "suffix",
  "content_type",
  "cover_art",
  "user_rating",
  "disc_number",
  "play_count",
  "created",
] as const;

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
