// A small model of the core's player for page tests: a queue with a position, the playing track
// and its clock, and the library reads that the album continuation uses. Its handlers plug into
// the fake bridge.
import type { AlbumDetail, ArtistDetail, PlaybackState, PlayCounts, RepeatMode, Song } from "../base/types";
import type { Handler } from "./bridge";

export interface FakePlayer {
  tracks: Song[];
  index: number | null;
  /** The order the steps play the rows in under shuffle; the list's own order when null. */
  order: number[] | null;
  current: Song | null;
  playing: boolean;
  elapsed: number;
  finished: boolean;
  volume: number;
  shuffle: boolean;
  repeat: RepeatMode;
  /** The core's play counts as the poll reports them. */
  plays: PlayCounts;
  artists: Record<string, ArtistDetail>;
  albums: Record<string, AlbumDetail>;
  handlers: Record<string, Handler>;
  /** The playing track ran out: it is finished and no longer playing, its clock at its end. */
  finish: () => void;
}

export function song(id: string, fields: Partial<Song> = {}): Song {
  return { id, title: `Title ${id}`, duration: 200, ...fields };
}

export function fakePlayer(): FakePlayer {
  const p: FakePlayer = {
    tracks: [],
    index: null,
    order: null,
    current: null,
    playing: false,
    elapsed: 0,
    finished: false,
    volume: 0.8,
    shuffle: false,
    repeat: "off",
    plays: { recorded: 0, failed: 0, lastError: null },
    artists: {},
    albums: {},
    handlers: {},
    finish: () => {
      p.finished = true;
      p.playing = false;
      p.elapsed = p.current?.duration ?? 0;
    },
  };
  const start = (track: Song) => {
    p.current = track;
    p.playing = true;
    p.elapsed = 0;
    p.finished = false;
    return track;
  };
  const at = (i: number) => {
    p.index = i;
    return start(p.tracks[i]);
  };
  const playOrder = () => (p.shuffle && p.order) || p.tracks.map((_, i) => i);
  /**
   * The rows the steps reach before a row comes round again: those after the current one in the
   * play order (all of them before the first step), under repeat "all" followed by those before
   * it, none under repeat "one" (only the first before the first step).
   */
  const toCome = () => {
    const order = playOrder();
    if (p.index === null) return p.repeat === "one" ? order.slice(0, 1) : order;
    if (p.repeat === "one") return [];
    const at = order.indexOf(p.index);
    return p.repeat === "all" ? [...order.slice(at + 1), ...order.slice(0, at)] : order.slice(at + 1);
  };
  /** A command without an answer. */
  const silent = (f: Handler): Handler => (a) => {
    f(a);
    return null;
  };
  p.handlers = {
    play_track: silent((a) => start(a.track as Song)),
    play_track_in_context: (a) => {
      p.tracks = [...(a.tracks as Song[])];
      at(a.index as number);
      return null;
    },
    play_next: () => {
      const rest = toCome();
      if (rest.length > 0) return at(rest[0]);
      // Nothing else comes: repeat plays the current track again.
      return p.repeat !== "off" && p.index !== null ? at(p.index) : null;
    },
    play_previous: () => (p.index === null ? null : at(Math.max(0, p.index - 1))),
    jump_to_in_queue: (a) => ((a.index as number) < p.tracks.length ? at(a.index as number) : null),
    pause: silent(() => (p.playing = false)),
    // A finished track has nothing left to resume.
    resume: silent(() => (p.playing = p.current !== null && !p.finished)),
    stop: () => {
      p.current = null;
      p.playing = false;
      p.elapsed = 0;
      p.finished = false;
      return null;
    },
    seek: silent((a) => (p.elapsed = a.positionSecs as number)),
    set_volume: silent((a) => (p.volume = a.volume as number)),
    get_playback_state: (): PlaybackState => ({
      isPlaying: p.playing,
      currentTrack: p.current,
      elapsedSecs: p.elapsed,
      durationSecs: p.current?.duration ?? null,
      volume: p.volume,
      shuffle: p.shuffle,
      repeat: p.repeat,
      finished: p.finished,
      plays: { ...p.plays },
    }),
    // Answers are fresh objects, as they are after the bridge's JSON.
    get_queue: () => JSON.parse(JSON.stringify({ tracks: p.tracks, currentIndex: p.index, upNext: toCome() })),
    // A queue that nothing was played from keeps no position: its first step starts its first track.
    add_to_queue: (a) => {
      p.tracks.push(a.track as Song);
      return null;
    },
    insert_next_in_queue: (a) => {
      p.tracks.splice(p.index === null ? 0 : p.index + 1, 0, a.track as Song);
      return null;
    },
    move_in_queue: (a) => {
      const [from, to] = [a.from as number, a.to as number];
      if (from === to || from >= p.tracks.length || to >= p.tracks.length) return null;
      const [moved] = p.tracks.splice(from, 1);
      p.tracks.splice(to, 0, moved);
      if (p.index === from) p.index = to;
      else if (p.index !== null && from < p.index && to >= p.index) p.index -= 1;
      else if (p.index !== null && from > p.index && to <= p.index) p.index += 1;
      return null;
    },
    remove_from_queue: (a) => {
      const i = a.index as number;
      if (i >= p.tracks.length) return null;
      p.tracks.splice(i, 1);
      if (p.tracks.length === 0) p.index = null;
      else if (p.index !== null && (i < p.index || p.index >= p.tracks.length)) p.index -= 1;
      return null;
    },
    clear_queue: () => {
      p.tracks = [];
      p.index = null;
      return null;
    },
    toggle_shuffle: () => (p.shuffle = !p.shuffle),
    toggle_repeat: () => (p.repeat = ({ off: "all", all: "one", one: "off" } as const)[p.repeat]),
    scrobble: () => null,
    record_play: () => null,
    set_rating: () => null,
    get_artist: (a) => {
      const artist = p.artists[a.id as string];
      if (!artist) throw `Artist not found: ${a.id}`;
      return artist;
    },
    get_album: (a) => {
      const album = p.albums[a.id as string];
      if (!album) throw `Album not found: ${a.id}`;
      return album;
    },
  };
  return p;
}

/** An artist with albums of the given track counts; album ids are the artist id, "-" and a letter. */
export function discography(p: FakePlayer, artistId: string, trackCounts: number[]): AlbumDetail[] {
  const albums = trackCounts.map((count, a) => {
    const id = `${artistId}-${String.fromCharCode(65 + a)}`;
    const songs = Array.from({ length: count }, (_, t) =>
      song(`${id}${t + 1}`, { album: `Album ${id}`, album_id: id, artist: `Artist ${artistId}`, artist_id: artistId }),
    );
    return { id, name: `Album ${id}`, artist_id: artistId, song: songs };
  });
  for (const album of albums) p.albums[album.id] = album;
  p.artists[artistId] = {
    id: artistId,
    name: `Artist ${artistId}`,
    album: albums.map(({ id, name }) => ({ id, name })),
  };
  return albums;
}
