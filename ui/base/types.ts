// Records exchanged with the core. Records keep the core's snake_case keys; absent values are null.

/**
 * Every field of a track, with the kind of its value ("?": null or left out when absent): the one
 * list that `Song`, `CachedTrack` and `toSong` are made from. Listed in the order in which `toSong`
 * writes a track for the playback and queue commands; the two fields those commands do not take
 * come last.
 */
export const TRACK_FIELDS = {
  id: "text",
  title: "text",
  album: "text?",
  album_id: "text?",
  artist: "text?",
  artist_id: "text?",
  track: "number?",
  year: "number?",
  genre: "text?",
  duration: "number?",
  bit_rate: "number?",
  suffix: "text?",
  content_type: "text?",
  cover_art: "text?",
  user_rating: "number?",
  disc_number: "number?",
  play_count: "number?",
  created: "text?",
  size: "number?",
  path: "text?",
} as const;

/** The fields of a track that the playback and queue commands do not take. */
export const UNPLAYED_TRACK_FIELDS = ["size", "path"] as const;

type TrackFields = typeof TRACK_FIELDS;
interface FieldValue {
  text: string;
  "text?": string | null;
  "number?": number | null;
}
type Absent<K extends keyof TrackFields> = TrackFields[K] extends `${string}?` ? K : never;
type Present<K extends keyof TrackFields> = TrackFields[K] extends `${string}?` ? never : K;

/** One track: the server's track, the play queue's element and the track the commands take. */
export type Song = {
  -readonly [K in keyof TrackFields as Present<K>]: FieldValue[TrackFields[K]];
} & {
  -readonly [K in keyof TrackFields as Absent<K>]?: FieldValue[TrackFields[K]];
};

/** A track as the local cache answers it: a Song without size, content_type, suffix and path. */
export type CachedTrack = Omit<Song, "size" | "content_type" | "suffix" | "path">;

export interface Album {
  id: string;
  name: string;
  artist?: string | null;
  artist_id?: string | null;
  cover_art?: string | null;
  song_count?: number | null;
  duration?: number | null;
  year?: number | null;
  genre?: string | null;
  created?: string | null;
  user_rating?: number | null;
}

export interface AlbumDetail extends Omit<Album, "created"> {
  song?: Song[] | null;
}

export interface Artist {
  id: string;
  name: string;
  album_count?: number | null;
  cover_art?: string | null;
  artist_image_url?: string | null;
}

export interface ArtistDetail {
  id: string;
  name: string;
  album_count?: number | null;
  cover_art?: string | null;
  album?: Album[] | null;
}

export interface Genre {
  value: string;
  song_count: number;
  album_count: number;
}

export interface PlaylistSummary {
  id: string;
  name: string;
  song_count?: number | null;
  duration?: number | null;
  created?: string | null;
  owner?: string | null;
  public?: boolean | null;
  color?: string;
}

export interface PlaylistDetail extends Omit<PlaylistSummary, "color"> {
  entry?: Song[] | null;
}

export interface SearchResult {
  artist?: Artist[] | null;
  album?: Album[] | null;
  song?: Song[] | null;
}

export interface SearchAllResult {
  artists: Artist[];
  albums: Album[];
  songs: CachedTrack[];
}

export type RepeatMode = "off" | "all" | "one";

export interface PlaybackState {
  isPlaying: boolean;
  currentTrack: Song | null;
  elapsedSecs: number;
  durationSecs: number | null;
  volume: number;
  shuffle: boolean;
  repeat: RepeatMode;
  finished: boolean;
  plays: PlayCounts;
}

/** The core's plays since it started. */
export interface PlayCounts {
  /** Plays written to the local play history, kept ones included. */
  recorded: number;
  /** Plays the history could not take when they were made; the core keeps them and tries again. */
  failed: number;
  /** Why the last of those was not taken. */
  lastError: string | null;
}

export interface QueueState {
  tracks: Song[];
  /** The row of the current track; null before the first step (nothing played from the queue yet). */
  currentIndex: number | null;
  /** The rows still to come, in the order the steps play them (the shuffle order while shuffle is on). */
  upNext: number[];
}

export interface SyncStatus {
  syncing: boolean;
  progress: number | null;
  message: string;
}

export interface TagInfo {
  name: string;
  color: string;
}

export interface TrackTags {
  trackId: string;
  tags: TagInfo[];
}

export interface TopTrack {
  id: string;
  title: string;
  artist: string | null;
  album: string | null;
  cover_art: string | null;
  album_id: string | null;
  artist_id: string | null;
  plays: number;
}

export interface TopArtist {
  id: string;
  name: string;
  cover_art: string | null;
  plays: number;
  track_count: number;
}

export interface TopAlbum {
  id: string;
  name: string;
  artist: string | null;
  cover_art: string | null;
  artist_id: string | null;
  plays: number;
}

export interface TopGenre {
  genre: string;
  plays: number;
  track_count: number;
}

export interface DailyPlays {
  /** The day as year-month-day, "2025-03-09". */
  date: string;
  count: number;
  duration_secs: number;
}

/**
 * Listening statistics of one period and of the period before it. For all time the period
 * figures are the library's totals and the previous ones are 0.
 */
export interface LibraryStats {
  total_tracks: number;
  total_albums: number;
  total_artists: number;
  total_genres: number;
  total_play_count: number;
  total_play_duration_secs: number;
  period_plays: number;
  period_unique_tracks: number;
  period_unique_artists: number;
  period_unique_albums: number;
  period_duration_secs: number;
  prev_plays: number;
  prev_unique_tracks: number;
  prev_unique_artists: number;
  prev_unique_albums: number;
  prev_duration_secs: number;
  top_tracks: TopTrack[];
  top_artists: TopArtist[];
  top_albums: TopAlbum[];
  top_genres: TopGenre[];
  daily_plays: DailyPlays[];
}
