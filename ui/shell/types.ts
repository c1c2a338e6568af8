// Records exchanged with the core. Records keep the core's snake_case keys; absent values are null.

export interface Song {
  id: string;
  title: string;
  album?: string | null;
  album_id?: string | null;
  artist?: string | null;
  artist_id?: string | null;
  track?: number | null;
  year?: number | null;
  genre?: string | null;
  size?: number | null;
  content_type?: string | null;
  suffix?: string | null;
  duration?: number | null;
  bit_rate?: number | null;
  path?: string | null;
  cover_art?: string | null;
  user_rating?: number | null;
  disc_number?: number | null;
  play_count?: number | null;
  created?: string | null;
}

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
}

export interface QueueState {
  tracks: Song[];
  currentIndex: number | null;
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
