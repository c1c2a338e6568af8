// The bar at the bottom of the signed-in window: the playing track, the transport buttons, the
// progress line, the volume, and the sync and format pills. It owns the once-a-second poll of the
// core's playback state and, while shown, the listener of the sync's status.
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { formatBitRate, formatClock, formatDuration } from "../base/format";
import { PauseIcon, PlayIcon, ShuffleIcon, SkipBackIcon, SkipForwardIcon } from "../base/icons";
import { useNavStore } from "../base/navStore";
import type { Song } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { PlayingIndicator } from "../base/widgets/PlayingIndicator";
import { StarRating } from "../base/widgets/StarRating";
import { POLL_INTERVAL_MS, shownElapsed, usePlayerStore } from "./playerStore";
import { followSyncStatus, selectSyncStatus, useSyncStatusStore } from "./syncStatusStore";

/** The short name of a track's audio format (FLAC, MPEG, …), or null when nothing tells it. */
export function formatLabel(track: Song): string | null {
  if (track.suffix) return track.suffix.toUpperCase();
  if (track.content_type) {
    const slash = track.content_type.lastIndexOf("/");
    const subtype = track.content_type.slice(slash + 1).replace("x-", "");
    if (subtype) return subtype.toUpperCase();
  }
  return null;
}

/** The clicked point of a line as a fraction of its width, 0 to 1. */
export function clickFraction(clientX: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (clientX - left) / width));
}

function TrackArea({ track }: { track: Song | null }) {
  const setRating = usePlayerStore((s) => s.setRating);
  const loadAlbum = useNavStore((s) => s.loadAlbum);
  const loadArtist = useNavStore((s) => s.loadArtist);
  if (!track) {
    return (
      <div className="flex w-72 shrink-0 items-center">
        <span className="text-[13px] text-themed-muted">No track playing</span>
      </div>
    );
  }
  const albumId = track.album_id;
  const artistId = track.artist_id;
  const cover = (
    <CoverImage coverArt={track.cover_art} artist={track.artist} albumName={track.album} size={100} className="h-12 w-12 rounded" />
  );
  const link = "truncate text-left hover:underline";
  const artist = track.artist || "Unknown";
  return (
    <div className="flex w-72 shrink-0 items-center gap-3">
      {albumId ? (
        <button
          type="button"
          className="h-12 w-12 shrink-0 overflow-hidden rounded"
          title={track.album || "Go to album"}
          onClick={() => void loadAlbum(albumId)}
        >
          {cover}
        </button>
      ) : (
        <div className="h-12 w-12 shrink-0 overflow-hidden rounded">{cover}</div>
      )}
      <div className="flex min-w-0 flex-col leading-tight">
        <div className="truncate text-[14px] font-medium text-themed-primary" title={track.title} data-testid="player-title">
          {track.title}
        </div>
        {artistId ? (
          <button type="button" className={`${link} text-[12px] text-themed-secondary`} title={artist} onClick={() => void loadArtist(artistId)}>
            {artist}
          </button>
        ) : (
          <div className="truncate text-[12px] text-themed-secondary" title={artist}>
            {artist}
          </div>
        )}
        {track.album &&
          (albumId ? (
            <button type="button" className={`${link} text-[12px] text-themed-muted`} title={track.album} onClick={() => void loadAlbum(albumId)}>
              {track.album}
            </button>
          ) : (
            <div className="truncate text-[12px] text-themed-muted" title={track.album}>
              {track.album}
            </div>
          ))}
        <div className="mt-0.5">
          <StarRating size="sm" rating={track.user_rating ?? 0} onChange={(r) => void setRating(track.id, r)} />
        </div>
      </div>
    </div>
  );
}

function TransportButton(props: { title: string; active?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      data-active={props.active ?? false}
      onClick={props.onClick}
      className={`rounded-md p-1.5 transition-colors ${
        props.active ? "text-themed-accent" : "text-themed-secondary hover:text-themed-primary"
      }`}
    >
      {props.children}
    </button>
  );
}

function RepeatIcon({ one }: { one: boolean }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <polyline points="17 1 21 5 17 9" />
      <path d="M3 11V9a4 4 0 0 1 4-4h14" />
      <polyline points="7 23 3 19 7 15" />
      <path d="M21 13v2a4 4 0 0 1-4 4H3" />
      {one && (
        <text x="12" y="15.5" textAnchor="middle" fontSize="9" fontWeight="700" fill="currentColor" stroke="none" data-testid="repeat-one">
          1
        </text>
      )}
    </svg>
  );
}

function Transport() {
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const shuffle = usePlayerStore((s) => s.shuffle);
  const repeat = usePlayerStore((s) => s.repeat);
  const { pause, resume, playNext, playPrevious, toggleShuffle, toggleRepeat } = usePlayerStore.getState();
  return (
    <div className="flex items-center gap-2">
      <TransportButton title="Shuffle" active={shuffle} onClick={() => void toggleShuffle()}>
        <ShuffleIcon size={16} />
      </TransportButton>
      <TransportButton title="Previous" onClick={() => void playPrevious()}>
        <SkipBackIcon size={16} />
      </TransportButton>
      <button
        type="button"
        title={isPlaying ? "Pause" : "Play"}
        aria-label={isPlaying ? "Pause" : "Play"}
        onClick={() => void (isPlaying ? pause() : resume())}
        className="flex h-9 w-9 items-center justify-center rounded-full transition-transform hover:scale-105"
        style={{ backgroundColor: "var(--text-primary)", color: "var(--bg-primary)" }}
      >
        {isPlaying ? <PauseIcon size={16} className="fill-current" /> : <PlayIcon size={16} className="ml-0.5 fill-current" />}
      </button>
      <TransportButton title="Next" onClick={() => void playNext()}>
        <SkipForwardIcon size={16} />
      </TransportButton>
      <TransportButton title={`Repeat: ${repeat}`} active={repeat !== "off"} onClick={() => void toggleRepeat()}>
        <RepeatIcon one={repeat === "one"} />
      </TransportButton>
    </div>
  );
}

/** How often the shown clock moves on between the core's answers. */
export const CLOCK_TICK_MS = 250;

/**
 * The time, renewed every `ms` while `running`. Before the first renewal it may be older than the
 * last set position, which then shows as it is.
 */
function useNow(running: boolean, ms: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [running, ms]);
  return now;
}

function Progress() {
  const elapsedSecs = usePlayerStore((s) => s.elapsedSecs);
  const elapsedAt = usePlayerStore((s) => s._elapsedAt);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const skipUntil = usePlayerStore((s) => s._skipRefreshUntil);
  const rate = usePlayerStore((s) => s._clockRate);
  const now = useNow(isPlaying, CLOCK_TICK_MS);
  const clock = shownElapsed({ elapsedSecs, _elapsedAt: elapsedAt, isPlaying, _skipRefreshUntil: skipUntil, _clockRate: rate }, now);
  const duration = usePlayerStore((s) => s.durationSecs);
  const seek = usePlayerStore((s) => s.seek);
  // A length comes in whole seconds, and the core's clock stands at the end of the audio: the
  // line and the time stop at the track's end rather than run over it.
  const elapsed = duration ? Math.min(clock, duration) : clock;
  const percent = duration ? (elapsed / duration) * 100 : 0;
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!duration) return;
    const box = e.currentTarget.getBoundingClientRect();
    void seek(clickFraction(e.clientX, box.left, box.width) * duration);
  };
  const time = "w-10 shrink-0 text-[12px] tabular-nums text-themed-muted";
  return (
    <div className="flex w-full max-w-[512px] items-center gap-2">
      <span className={`${time} text-right`} data-testid="elapsed">
        {formatClock(elapsed)}
      </span>
      <div className="group flex-1 cursor-pointer py-1.5" onClick={onClick} data-testid="progress-line">
        <div className="relative h-1 rounded-full bg-themed-tertiary">
          <div
            className="absolute inset-y-0 left-0 rounded-full bg-themed-accent"
            style={{ width: `${percent}%` }}
            data-testid="progress-fill"
          />
        </div>
      </div>
      <span className={time} data-testid="duration">
        {formatDuration(duration)}
      </span>
    </div>
  );
}

function VolumeIcon({ volume }: { volume: number }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" className="shrink-0 text-themed-secondary">
      <polygon points="11 5 6 9 2 9 2 15 6 15 11 19 11 5" />
      {volume > 0 && <path d="M15.54 8.46a5 5 0 0 1 0 7.07" data-testid="volume-wave" />}
      {volume > 0.5 && <path d="M19.07 4.93a10 10 0 0 1 0 14.14" data-testid="volume-wave" />}
    </svg>
  );
}

/**
 * A slider the pointer moved gives up the focus when the pointer lets go, wherever that is: a
 * focused input takes every key as typed, so Space, j/k and go-mode would do nothing until the
 * user clicked elsewhere. Reached by Tab it keeps the focus and the arrow keys.
 */
function handBackFocusOnRelease(slider: HTMLInputElement) {
  const release = () => {
    window.removeEventListener("pointerup", release, true);
    window.removeEventListener("pointercancel", release, true);
    if (document.activeElement === slider) slider.blur();
  };
  window.addEventListener("pointerup", release, true);
  window.addEventListener("pointercancel", release, true);
}

function Volume() {
  const volume = usePlayerStore((s) => s.volume);
  const setVolume = usePlayerStore((s) => s.setVolume);
  const filled = `${Math.round(volume * 100)}%`;
  return (
    <div className="flex w-32 shrink-0 items-center gap-2">
      <VolumeIcon volume={volume} />
      <input
        type="range"
        min={0}
        max={1}
        step={0.01}
        value={volume}
        aria-label="Volume"
        onChange={(e) => void setVolume(Number(e.target.value))}
        onPointerDown={(e) => handBackFocusOnRelease(e.currentTarget)}
        className="h-1 min-w-0 flex-1 cursor-pointer appearance-none rounded-full"
        style={{ background: `linear-gradient(to right, var(--accent) ${filled}, var(--bg-tertiary) ${filled})` }}
      />
    </div>
  );
}

function SyncPill() {
  const status = useSyncStatusStore(selectSyncStatus);
  if (!status) return null;
  return (
    <div
      className="flex shrink-0 items-center gap-1.5 rounded-full bg-themed-tertiary px-2.5 py-1 text-[11px] text-themed-secondary"
      title={status.message}
      data-testid="sync-pill"
    >
      <span className="h-3 w-3 animate-spin rounded-full border-2 border-themed border-t-themed-accent" />
      <span>Syncing {Math.round((status.progress ?? 0) * 100)}%</span>
    </div>
  );
}

function FormatPill({ track, playing }: { track: Song; playing: boolean }) {
  const label = formatLabel(track);
  const bitRate = formatBitRate(track.bit_rate);
  if (!label && !bitRate) return null;
  return (
    <div
      className={`flex shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-1 text-[11px] transition-colors ${
        playing ? "border-themed-accent" : "border-themed"
      }`}
      style={playing ? { boxShadow: "0 0 8px color-mix(in oklab, var(--accent) 45%, transparent)" } : undefined}
      data-testid="format-pill"
    >
      <PlayingIndicator playing={playing} />
      {label && <span className="font-bold text-themed-accent">{label}</span>}
      {bitRate && <span className="text-themed-secondary">{bitRate}</span>}
    </div>
  );
}

export function PlayerBar() {
  const track = usePlayerStore((s) => s.currentTrack);
  const isPlaying = usePlayerStore((s) => s.isPlaying);

  useEffect(() => {
    const timer = setInterval(() => void usePlayerStore.getState().refreshState(), POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(followSyncStatus, []);

  return (
    <div className="flex h-20 shrink-0 items-center gap-4 border-top-themed bg-themed-secondary px-6" data-testid="player-bar">
      <TrackArea track={track} />
      <div className="flex min-w-0 flex-1 flex-col items-center gap-1">
        <Transport />
        <Progress />
      </div>
      {/* As wide as the track area, with room for the format pill: the transport row stays in the
          bar's middle and keeps its place when a track starts and the pill appears. */}
      <div className="flex min-w-72 shrink-0 items-center gap-4">
        <Volume />
        <SyncPill />
        {track && <FormatPill track={track} playing={isPlaying} />}
      </div>
    </div>
  );
}
