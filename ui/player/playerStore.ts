// Playback as the page shows it. The core sends no playback events: the store shows what the user
// started at once, merges the core's state from a once-a-second poll (driven by the player bar),
// advances to the next track itself when the core reports the playing one finished, and goes on
// with the artist's following album when the queue has run out. The core itself records and
// reports every track that starts, whoever started it; the poll brings what the page must know
// of that (playReports.ts).
import { create } from "zustand";
import { onAccountSwitch } from "../base/account";
import { api } from "../base/api";
import { useNavStore } from "../base/navStore";
import { failureText, reportFailure, useNoticeStore } from "../base/notices";
import { noteRatingSaved } from "../base/ratingsStore";
import type { PlaybackState, RepeatMode, Song } from "../base/types";
import { followPlays } from "./playReports";

/** Where the current queue came from: the album continuation goes on from it. */
export interface QueueSource {
  artistId?: string;
  albumId?: string;
}

export const PAUSE_HOLD_OFF_MS = 2000;
export const STEP_HOLD_OFF_MS = 10000;
export const POLL_INTERVAL_MS = 1000;
/** The shown clock runs on from the core's last answer for this long at most. */
export const CLOCK_RUN_ON_MS = 2 * POLL_INTERVAL_MS;

/** The core's playback state as last polled, and the queue. */
export interface PlayerState extends Omit<PlaybackState, "plays"> {
  /** The core's queue in stored order, as last fetched. */
  queue: Song[];
  /** The row of the current track; null before anything was played from the queue. */
  queueIndex: number | null;
  /** The rows still to come, in the order the steps play them (the shuffle order under shuffle). */
  upNext: number[];
  /** Tracks that were current before the current one, oldest first; only the page keeps them. */
  history: Song[];
  queueSource: QueueSource | null;
  /** Until this instant (ms since the epoch) the poll leaves the shown track, flag and time alone. */
  _skipRefreshUntil: number;
  /** Stamp of the newest play started here; an older play's answer leaves the newer one alone. */
  _playGuard: number;
  /** Set while `playNext` runs, so that the poll and a button do not step twice. */
  _advancing: boolean;
  /** When `elapsedSecs` was last set: while playing, the shown clock runs on from there. */
  _elapsedAt: number;
  /**
   * How fast the shown clock runs on, 0 to 1: as fast as the core's clock went between its last
   * two answers (the audio played), so that it stands still while the music does.
   */
  _clockRate: number;
  /** `elapsedSecs` is the core's answer (not a value the page set itself). */
  _clockPolled: boolean;
  /**
   * The step away from a finished track failed: the track that could not start keeps its place,
   * the poll tries it again once the step's hold-off has passed, and a notice says why nothing
   * plays until something does.
   */
  _stepFailed: boolean;

  playTrack: (track: Song) => Promise<void>;
  playTrackInContext: (tracks: Song[], index: number) => Promise<void>;
  pause: () => Promise<void>;
  resume: () => Promise<void>;
  stop: () => Promise<void>;
  playNext: () => Promise<void>;
  playPrevious: () => Promise<void>;
  jumpToInQueue: (index: number) => Promise<void>;
  toggleShuffle: () => Promise<void>;
  toggleRepeat: () => Promise<void>;
  seek: (seconds: number) => Promise<void>;
  setVolume: (level: number) => Promise<void>;
  addToQueue: (track: Song) => Promise<void>;
  insertNextInQueue: (track: Song) => Promise<void>;
  removeFromQueue: (index: number) => Promise<void>;
  moveInQueue: (from: number, to: number) => Promise<void>;
  clearQueue: () => Promise<void>;
  refreshQueue: () => Promise<void>;
  refreshState: () => Promise<void>;
  setRating: (id: string, rating: number) => Promise<void>;
}

export const selectIsPlaying = (s: PlayerState) => s.isPlaying;
export const selectCurrentTrack = (s: PlayerState) => s.currentTrack;

/**
 * The position to show at `now`: the last one set, run on while the track plays at the pace the
 * core's clock last kept, so that the clock moves between the core's answers but never runs
 * ahead of the audio (a stalled download, a process held still), and for one missed answer at
 * most. A play still being started shows its start.
 */
export function shownElapsed(
  s: Pick<PlayerState, "elapsedSecs" | "_elapsedAt" | "isPlaying" | "_skipRefreshUntil" | "_clockRate">,
  now: number,
): number {
  if (!s.isPlaying || s._skipRefreshUntil === Infinity) return s.elapsedSecs;
  return s.elapsedSecs + (Math.min(CLOCK_RUN_ON_MS, Math.max(0, now - s._elapsedAt)) / 1000) * s._clockRate;
}

/** `elapsedSecs` set by the page, with the instant it was set; it runs on at full pace. */
function clockAt(secs: number) {
  return { elapsedSecs: secs, _elapsedAt: Date.now(), _clockRate: 1, _clockPolled: false };
}

/** The core's clock in an answer: the pace since its answer before, when that was one too. */
function polledClock(s: PlayerState, state: PlaybackState) {
  const now = Date.now();
  let rate = 1;
  const seconds = (now - s._elapsedAt) / 1000;
  if (s._clockPolled && s.isPlaying && state.isPlaying && s.currentTrack?.id === state.currentTrack?.id && seconds > 0) {
    rate = Math.min(1, Math.max(0, (state.elapsedSecs - s.elapsedSecs) / seconds));
  }
  return { elapsedSecs: state.elapsedSecs, _elapsedAt: now, _clockRate: rate, _clockPolled: true };
}

/** The notice that a track cannot start, shown while it lasts. */
let stepNotice: number | null = null;
/** Set by the poll for the step it starts itself. */
let pollStep = false;

function holdStepNotice(e: unknown): void {
  const text = failureText("Could not play the next track", e);
  const notices = useNoticeStore.getState();
  const held = notices.notices.find((n) => n.id === stepNotice);
  if (held?.text === text) return;
  if (stepNotice !== null) notices.dismiss(stepNotice);
  stepNotice = notices.show(text, true);
}

function releaseStepNotice(): void {
  if (stepNotice !== null) useNoticeStore.getState().dismiss(stepNotice);
  stepNotice = null;
}

let lastStamp = 0;

/**
 * The time as a play's stamp. Two plays started within one millisecond must still tell apart, so
 * a stamp is always later than the one before it.
 */
function playStamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

/** The fields that show a newly current track from its start. */
function startOf(track: Song) {
  return {
    isPlaying: true,
    currentTrack: track,
    ...clockAt(0),
    durationSecs: track.duration ?? null,
    finished: false,
    _stepFailed: false,
  };
}

function sourceOf(track: Song): QueueSource {
  const source: QueueSource = {};
  if (track.artist_id) source.artistId = track.artist_id;
  if (track.album_id) source.albumId = track.album_id;
  return source;
}

/**
 * The store's track overlaid with every field the core's track has a value for. When that changes
 * no field, the shown object itself comes back, so that what shows the track is not drawn again
 * by every poll.
 */
function merged(shown: Song | null, core: Song): Song {
  const out: Record<string, unknown> = { ...(shown ?? {}) };
  let changed = shown === null;
  for (const [key, value] of Object.entries(core)) {
    if (value === null || value === undefined) continue;
    if (!Object.is(out[key], value)) changed = true;
    out[key] = value;
  }
  return changed ? (out as unknown as Song) : (shown as Song);
}

function sameSong(a: Song, b: Song): boolean {
  const keys = Object.keys(a) as (keyof Song)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

/**
 * The fetched queue, with every track that is the same as one already shown replaced by the
 * shown object (and the shown list itself when nothing changed), so that a long queue on screen
 * redraws only the rows that changed.
 */
function reuseShown(shown: Song[], fetched: Song[]): Song[] {
  const byId = new Map<string, Song[]>();
  for (const t of shown) {
    const list = byId.get(t.id);
    if (list) list.push(t);
    else byId.set(t.id, [t]);
  }
  const out = fetched.map((t) => {
    const list = byId.get(t.id);
    const at = list ? list.findIndex((old) => sameSong(old, t)) : -1;
    return at < 0 ? t : list!.splice(at, 1)[0];
  });
  return out.length === shown.length && out.every((t, i) => t === shown[i]) ? shown : out;
}

/**
 * The rows to come after `index` until the queue is fetched again, as the core lists them: the
 * rest of the list, under repeat "all" followed by its start, none under repeat "one" (the same
 * track plays again), and, under shuffle, none yet (the core draws their order).
 */
function rowsAfter(length: number, index: number, shuffle: boolean, repeat: RepeatMode): number[] {
  if (shuffle || repeat === "one") return [];
  const rest = Array.from({ length: Math.max(0, length - index - 1) }, (_, i) => index + 1 + i);
  return repeat === "all" ? [...rest, ...Array.from({ length: index }, (_, i) => i)] : rest;
}

/** A command's answer; its failure is shown to the user and rejects as before. */
async function told<T>(what: string, command: Promise<T>): Promise<T> {
  try {
    return await command;
  } catch (e) {
    reportFailure(what, e);
    throw e;
  }
}

function withRating(track: Song, id: string, rating: number): Song {
  return track.id === id ? { ...track, user_rating: rating } : track;
}

export const usePlayerStore = create<PlayerState>((set, get) => {
  /** The end of a started play: the newest play alone clears the skip window or reverts. */
  const settlePlay = async (stamp: number, start: Promise<unknown>): Promise<boolean> => {
    try {
      await start;
    } catch (e) {
      console.error("Play error:", e);
      if (get()._playGuard === stamp) {
        set({ isPlaying: false, currentTrack: null, _skipRefreshUntil: 0 });
        reportFailure("Could not play", e);
        // Show at once what the core does instead: it may play on with the track before.
        void get().refreshState();
      }
      return false;
    }
    if (get()._playGuard === stamp) set({ _skipRefreshUntil: 0 });
    return true;
  };

  /** An optimistic change whose command failed: the poll shows the core's state at once. */
  const undo = (e: unknown): never => {
    set({ _skipRefreshUntil: 0 });
    void get().refreshState();
    throw e;
  };

  /** The artist's album after the one the queue came from, played from its first track. */
  const continueWithNextAlbum = async (previous: Song | null): Promise<void> => {
    const source = get().queueSource;
    if (!source?.artistId || !source.albumId) return;
    const artist = await api.getArtist(source.artistId);
    const albums = artist.album ?? [];
    const at = albums.findIndex((a) => a.id === source.albumId);
    if (at < 0 || at === albums.length - 1) return;
    const next = albums[at + 1];
    const album = await api.getAlbum(next.id);
    const songs = album.song ?? [];
    if (songs.length === 0) return;
    const history = previous ? [...get().history, previous] : get().history;
    const stamp = playStamp();
    set({
      ...startOf(songs[0]),
      queue: songs,
      queueIndex: 0,
      upNext: rowsAfter(songs.length, 0, get().shuffle, get().repeat),
      history,
      queueSource: { artistId: source.artistId, albumId: next.id },
      _skipRefreshUntil: Infinity,
      _playGuard: stamp,
    });
    await api.playTrackInContext(songs, 0);
    if (get()._playGuard === stamp) set({ _skipRefreshUntil: 0 });
    void get().refreshQueue();
  };

  return {
    isPlaying: false,
    currentTrack: null,
    elapsedSecs: 0,
    durationSecs: null,
    volume: 0.8,
    shuffle: false,
    repeat: "off",
    finished: false,
    queue: [],
    queueIndex: null,
    upNext: [],
    history: [],
    queueSource: null,
    _skipRefreshUntil: 0,
    _playGuard: 0,
    _advancing: false,
    _elapsedAt: 0,
    _clockRate: 1,
    _clockPolled: false,
    _stepFailed: false,

    playTrack: async (track) => {
      const stamp = playStamp();
      set({ ...startOf(track), _skipRefreshUntil: Infinity, _playGuard: stamp });
      await settlePlay(stamp, api.playTrack(track));
    },

    playTrackInContext: async (tracks, index) => {
      if (!Number.isInteger(index) || index < 0 || index >= tracks.length) return;
      const chosen = tracks[index];
      const stamp = playStamp();
      set({
        ...startOf(chosen),
        queue: tracks,
        queueIndex: index,
        upNext: rowsAfter(tracks.length, index, get().shuffle, get().repeat),
        history: [],
        queueSource: sourceOf(chosen),
        _skipRefreshUntil: Infinity,
        _playGuard: stamp,
      });
      if (await settlePlay(stamp, api.playTrackInContext(tracks, index))) {
        void get().refreshQueue();
      }
    },

    pause: async () => {
      // The clock stops where it was shown, not at the core's last answer.
      set({ isPlaying: false, ...clockAt(shownElapsed(get(), Date.now())), _skipRefreshUntil: Date.now() + PAUSE_HOLD_OFF_MS });
      await told("Could not pause", api.pause()).catch(undo);
    },

    resume: async () => {
      // A track that has played to its end has nothing left to resume: Play starts it again.
      const { finished, currentTrack, queue, queueIndex } = get();
      if (finished && currentTrack) return get().playTrack(currentTrack);
      if (!currentTrack) {
        // Nothing loaded: Play starts the queue at its current row, or else at its first track to
        // come; with no queue either there is nothing to show as playing.
        if (queueIndex !== null) return get().jumpToInQueue(queueIndex);
        if (queue.length > 0) return get().playNext();
        await told("Could not play", api.resume());
        return;
      }
      set({ isPlaying: true, _elapsedAt: Date.now(), _clockPolled: false, _skipRefreshUntil: Date.now() + PAUSE_HOLD_OFF_MS });
      await told("Could not play", api.resume()).catch(undo);
    },

    stop: async () => {
      await told("Could not stop", api.stop());
      set({
        isPlaying: false,
        currentTrack: null,
        ...clockAt(0),
        finished: false,
        _stepFailed: false,
        _skipRefreshUntil: Date.now() + PAUSE_HOLD_OFF_MS,
      });
    },

    playNext: async () => {
      // The poll's own step leaves the notice to the poll, which holds it while the track cannot
      // start; the user's step says why it failed.
      const tell = !pollStep;
      pollStep = false;
      if (get()._advancing) return;
      const previous = get().currentTrack;
      set({ _advancing: true, _skipRefreshUntil: Date.now() + STEP_HOLD_OFF_MS });
      try {
        const track = await (tell ? told("Could not play the next track", api.playNext()) : api.playNext());
        if (track) {
          const history = previous ? [...get().history, previous] : get().history;
          set({ ...startOf(track), history, _skipRefreshUntil: 0 });
          void get().refreshQueue();
          return;
        }
        try {
          await continueWithNextAlbum(previous);
        } catch (e) {
          console.error("Auto-advance error:", e);
          reportFailure("Could not go on with the next album", e);
          // Nothing new plays: the poll shows what the core does.
          set({ isPlaying: false, _skipRefreshUntil: 0 });
          void get().refreshState();
        }
        if (get()._skipRefreshUntil > Date.now()) set({ _skipRefreshUntil: 0 });
      } finally {
        set({ _advancing: false });
      }
    },

    playPrevious: async () => {
      const history = get().history;
      set({ _skipRefreshUntil: Date.now() + STEP_HOLD_OFF_MS });
      let track: Song | null;
      try {
        track = await api.playPrevious();
      } catch (e) {
        reportFailure("Could not play the previous track", e);
        track = null;
      }
      if (!track) {
        set({ _skipRefreshUntil: 0 });
        return;
      }
      set({ ...startOf(track), history: history.slice(0, -1), _skipRefreshUntil: 0 });
      void get().refreshQueue();
    },

    jumpToInQueue: async (index) => {
      const previous = get().currentTrack;
      const track = await told("Could not play", api.jumpToInQueue(index));
      if (!track) return;
      const history = previous ? [...get().history, previous] : get().history;
      set({ ...startOf(track), history });
      void get().refreshQueue();
    },

    // Both change what Next plays: the tracks to come are fetched again at once.
    toggleShuffle: async () => {
      set({ shuffle: await told("Could not change shuffle", api.toggleShuffle()) });
      await get().refreshQueue();
    },

    toggleRepeat: async () => {
      set({ repeat: await told("Could not change repeat", api.toggleRepeat()) });
      await get().refreshQueue();
    },

    seek: async (seconds) => {
      // A track that has played to its end has nothing left to seek in: it starts again and
      // then goes to the chosen place, as a click on the bar of a finished track means.
      const { finished, currentTrack } = get();
      if (finished && currentTrack) await get().playTrack(currentTrack);
      set(clockAt(seconds));
      await told("Could not seek", api.seek(seconds));
    },

    setVolume: async (level) => {
      await told("Could not change the volume", api.setVolume(level));
      set({ volume: level });
    },

    addToQueue: async (track) => {
      await told("Could not add to the queue", api.addToQueue(track));
      await get().refreshQueue();
    },

    insertNextInQueue: async (track) => {
      await told("Could not add to the queue", api.insertNextInQueue(track));
      await get().refreshQueue();
    },

    removeFromQueue: async (index) => {
      await told("Could not remove from the queue", api.removeFromQueue(index));
      await get().refreshQueue();
    },

    moveInQueue: async (from, to) => {
      await told("Could not move in the queue", api.moveInQueue(from, to));
      await get().refreshQueue();
    },

    clearQueue: async () => {
      await told("Could not clear the queue", api.clearQueue());
      // The user emptied the queue: nothing goes on from where it came from.
      set({ queue: [], queueIndex: null, upNext: [], queueSource: null });
    },

    refreshQueue: async () => {
      try {
        const q = await api.getQueue();
        set({ queue: reuseShown(get().queue, q.tracks), queueIndex: q.currentIndex, upNext: q.upNext });
      } catch {
        // The next change of track or of the queue asks again.
      }
    },

    refreshState: async () => {
      let state: PlaybackState;
      try {
        state = await api.getPlaybackState();
      } catch {
        return;
      }
      followPlays(state.plays);
      const s = get();
      const inside = Date.now() < s._skipRefreshUntil;
      // A finished track is stepped away from once. When nothing followed it, it stays finished
      // and the page waits for the user instead of asking the core and the server again. A page
      // loaded again (its process was replaced) that finds a track just finished has not seen it
      // play, and steps on from it too; a page that has started plays itself has seen them (its
      // shown track is gone only after a failed start or a stop).
      const unseen = s.currentTrack === null && state.currentTrack !== null && s._playGuard === 0;
      // A track that could not start keeps its place and is tried again while nothing plays: the
      // core then still holds the finished track, or none when the start let go of it.
      const stuck = s._stepFailed && !state.isPlaying && (state.finished || state.currentTrack === null);
      if (((state.finished && !s.finished && (s.isPlaying || unseen)) || stuck) && !s._advancing && !inside) {
        const ended = unseen && state.currentTrack ? merged(null, state.currentTrack) : s.currentTrack;
        set({ isPlaying: false, finished: true, ...(unseen && { currentTrack: ended, durationSecs: state.durationSecs ?? null }) });
        pollStep = true;
        get()
          .playNext()
          .then(
            () => set({ _stepFailed: false }),
            (e) => {
              // The following track did not start. Unless another track is shown by then, the
              // bar shows that nothing plays and the notice says why until a track plays; once
              // the step's hold-off has passed, a poll tries the same track again.
              if (get().finished && get().currentTrack === ended) {
                set({ finished: false, _stepFailed: true });
                holdStepNotice(e);
              }
            },
          );
        return;
      }
      const before = s.currentTrack?.id;
      // With no track in the core (a stop from the desktop's media controls, a start that let go of
      // the track before) nothing is loaded, and the bar says so.
      const currentTrack = inside ? s.currentTrack : state.currentTrack ? merged(s.currentTrack, state.currentTrack) : null;
      set({
        isPlaying: inside ? s.isPlaying : state.isPlaying && !state.finished,
        currentTrack,
        ...(!inside && polledClock(s, state)),
        ...(!inside && state.isPlaying && { _stepFailed: false }),
        finished: inside ? s.finished : state.finished,
        durationSecs: state.durationSecs ?? null,
        volume: state.volume,
        shuffle: state.shuffle,
        repeat: state.repeat,
      });
      if (currentTrack?.id && currentTrack.id !== before) void get().refreshQueue();
    },

    setRating: async (id, rating) => {
      try {
        await api.setRating(id, rating);
      } catch (e) {
        console.error("Failed to save rating:", e);
        reportFailure("Could not save the rating", e);
        throw e;
      }
      const s = get();
      set({
        currentTrack: s.currentTrack ? withRating(s.currentTrack, id, rating) : null,
        queue: s.queue.map((t) => withRating(t, id, rating)),
        history: s.history.map((t) => withRating(t, id, rating)),
      });
      useNavStore.getState().updateTrackRating(id, rating);
      noteRatingSaved(id, rating);
    },
  };
});

// The notice that a track cannot start goes once something plays again, or the user moves on.
usePlayerStore.subscribe((s, before) => {
  if (before._stepFailed && !s._stepFailed) releaseStepNotice();
});

// The queue, the history and what played were the other account's: the core has stopped it and
// holds each account's queue, which is fetched afresh. A start still under way is let go.
onAccountSwitch(() => {
  usePlayerStore.setState((s) => ({ ...usePlayerStore.getInitialState(), volume: s.volume, _playGuard: playStamp() }));
  void usePlayerStore.getState().refreshQueue();
  void usePlayerStore.getState().refreshState();
});
