// The queue: what played before, what plays now and what comes next. The tracks that come next
// can be dragged into another order, removed, or jumped to.
import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
  type UniqueIdentifier,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type MouseEvent, type ReactNode, type Ref } from "react";
import { formatDuration } from "../base/format";
import { GripIcon, XIcon } from "../base/icons";
import type { Song } from "../base/types";
import { CoverImage } from "../base/widgets/CoverImage";
import { PlayingIndicator } from "../base/widgets/PlayingIndicator";
import { StarRating } from "../base/widgets/StarRating";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { usePlayerStore } from "./playerStore";

/** A drag's outcome as a move of the queue: the dragged and the target row's absolute indexes. */
export function dragMove(active: UniqueIdentifier, over: UniqueIdentifier | null | undefined): [number, number] | null {
  if (over === null || over === undefined || over === active) return null;
  return [Number(active), Number(over)];
}

/**
 * The header's count line: "3 tracks · 2 played", the rows of the playing track and of the tracks
 * to come, then the rows played before.
 */
export function queueSummary(listed: number, played: number): string {
  const tracks = `${listed} track${listed === 1 ? "" : "s"}`;
  return played > 0 ? `${tracks} \u00b7 ${played} played` : tracks;
}

interface UpNext {
  track: Song;
  /** The track's index in the core's queue. */
  index: number;
}

/**
 * A row: where the view is too narrow for the names beside the stars and the length (the smallest
 * window with the assistant open), the stars and the length go to a line of their own.
 */
const ROW =
  "group flex flex-wrap items-center gap-x-3 gap-y-1 rounded-md px-3 py-1.5 outline-none ring-inset ring-themed-accent data-[focused=true]:ring-1";

/**
 * What a row needs of the keyboard navigation. A row's place among the rows moves whenever a
 * track is played, so rows are not given it (that would draw every row again); the view writes
 * it into `data-kbd-idx` itself, and a hovered row is found by its element.
 */
interface RowKeys {
  focused: boolean;
  onHover: (row: HTMLElement) => void;
}

function rowKeyProps({ focused, onHover }: RowKeys) {
  return { "data-kbd-idx": "", "data-focused": focused, onMouseEnter: (e: MouseEvent<HTMLElement>) => onHover(e.currentTarget) };
}

function TrackText({ track, accent, album }: { track: Song; accent?: boolean; album?: boolean }) {
  const artist = track.artist || "Unknown";
  const line = album && track.album ? `${artist} \u00b7 ${track.album}` : artist;
  return (
    <div className="flex min-w-[120px] flex-1 flex-col leading-tight">
      <span className={`truncate text-[13px] ${accent ? "font-medium text-themed-accent" : "text-themed-primary"}`}>{track.title}</span>
      <span className="truncate text-[12px] text-themed-muted" title={line}>
        {line}
      </span>
    </div>
  );
}

/** The stars, the length and what follows them at the row's right end. */
function RowEnd({ track, children }: { track: Song; children: ReactNode }) {
  const setRating = usePlayerStore((s) => s.setRating);
  return (
    <div className="ml-auto flex shrink-0 items-center gap-3">
      <StarRating size="sm" rating={track.user_rating ?? 0} onChange={(r) => void setRating(track.id, r)} />
      <span className="w-12 shrink-0 text-right text-[12px] tabular-nums text-themed-muted">{formatDuration(track.duration)}</span>
      {children}
    </div>
  );
}

const HistoryRow = memo(function HistoryRow({ track, ...keys }: { track: Song } & RowKeys) {
  return (
    <div {...rowKeyProps(keys)} className={`${ROW} opacity-50`} data-row="history">
      <CoverImage coverArt={track.cover_art} artist={track.artist} albumName={track.album} size={80} className="h-8 w-8 shrink-0 rounded" />
      <TrackText track={track} />
      <RowEnd track={track}>
        <span className="w-6 shrink-0" />
      </RowEnd>
    </div>
  );
});

const NowPlayingRow = memo(function NowPlayingRow({ track, rowRef, ...keys }: { track: Song; rowRef: Ref<HTMLDivElement> } & RowKeys) {
  const playing = usePlayerStore((s) => s.isPlaying);
  return (
    <div ref={rowRef} {...rowKeyProps(keys)} className={`${ROW} bg-themed-accent/10 py-2`} data-row="now-playing">
      <CoverImage coverArt={track.cover_art} artist={track.artist} albumName={track.album} size={100} className="h-10 w-10 shrink-0 rounded" />
      <PlayingIndicator playing={playing} />
      <TrackText track={track} accent album />
      <RowEnd track={track}>
        <span className="w-6 shrink-0" />
      </RowEnd>
    </div>
  );
});

const UpNextRow = memo(function UpNextRow({ track, index, ...keys }: UpNext & RowKeys) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: index });
  const jumpToInQueue = usePlayerStore((s) => s.jumpToInQueue);
  const removeFromQueue = usePlayerStore((s) => s.removeFromQueue);
  return (
    <div
      ref={setNodeRef}
      {...rowKeyProps(keys)}
      style={{ transform: transform ? `translate3d(${transform.x}px, ${transform.y}px, 0)` : undefined, transition, opacity: isDragging ? 0.5 : undefined }}
      className={`${ROW} hover:bg-themed-hover`}
      data-row="up-next"
      data-queue-index={index}
      onDoubleClick={() => void jumpToInQueue(index)}
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        {...attributes}
        {...listeners}
        aria-label="Drag to reorder"
        className="-ml-1 shrink-0 cursor-grab touch-none text-themed-muted hover:text-themed-secondary active:cursor-grabbing"
        data-drag-handle
      >
        <GripIcon size={14} />
      </button>
      <CoverImage coverArt={track.cover_art} artist={track.artist} albumName={track.album} size={80} className="h-8 w-8 shrink-0 rounded" />
      <TrackText track={track} />
      <RowEnd track={track}>
        <button
          type="button"
          title="Remove from queue"
          aria-label="Remove from queue"
          className="flex h-6 w-6 shrink-0 items-center justify-center rounded text-themed-muted opacity-0 transition-opacity hover:text-themed-primary focus:opacity-100 group-hover:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            void removeFromQueue(index);
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          <XIcon size={14} />
        </button>
      </RowEnd>
    </div>
  );
});

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-3">
      <div className="section-label">{title}</div>
      <div className="flex flex-col gap-[2px]">{children}</div>
    </section>
  );
}

export function QueueView() {
  const queue = usePlayerStore((s) => s.queue);
  const queueIndex = usePlayerStore((s) => s.queueIndex);
  const upNextRows = usePlayerStore((s) => s.upNext);
  const history = usePlayerStore((s) => s.history);
  const currentTrack = usePlayerStore((s) => s.currentTrack);
  const { jumpToInQueue, moveInQueue, clearQueue, refreshQueue } = usePlayerStore.getState();

  const scrollRef = useRef<HTMLDivElement>(null);
  const nowRef = useRef<HTMLDivElement>(null);
  const centred = useRef(false);

  useEffect(() => {
    void refreshQueue();
  }, [refreshQueue]);

  // Space and Enter on a drag handle pick a row up and put it down. The drag listens on the
  // document, the page's play/pause key and the list's Enter on the window: stop them between.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === " " || e.key === "Enter") && e.target instanceof Element && e.target.closest("[data-drag-handle]")) {
        e.stopPropagation();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  // The tracks still to come, in the order they play (under shuffle, not the list's order).
  const upNext: UpNext[] = upNextRows.filter((index) => index < queue.length).map((index) => ({ track: queue[index], index }));
  // The sortable identifiers change only with the rows to come; a new list each render would
  // redraw every row.
  const sortIds = useMemo(() => upNextRows.filter((index) => index < queue.length), [upNextRows, queue.length]);
  const playingRows = currentTrack ? 1 : 0;
  const upStart = history.length + playingRows;

  const { focusIndex, getItemProps, handleMouseMove } = useListKeyboardNav({
    itemCount: upStart + upNext.length,
    scrollRef,
    onActivate: (i) => {
      if (i >= upStart) void jumpToInQueue(upNext[i - upStart].index);
    },
  });
  const rowsInOrder = () => [...(scrollRef.current?.querySelectorAll<HTMLElement>("[data-kbd-idx]") ?? [])];
  // The hook's hover handler for the hovered row's place, behind one function that never changes.
  const itemProps = useRef(getItemProps);
  useLayoutEffect(() => {
    itemProps.current = getItemProps;
  });
  const onHover = useCallback((row: HTMLElement) => itemProps.current(rowsInOrder().indexOf(row)).onMouseEnter(), []);
  const keys = (place: number): RowKeys => ({ focused: place === focusIndex, onHover });
  useLayoutEffect(() => {
    rowsInOrder().forEach((row, i) => row.setAttribute("data-kbd-idx", String(i)));
  }, [history, currentTrack, queue, queueIndex, upNextRows]);

  // Centre the playing row when the list opens, and again at the first list change after each
  // change of the queue position.
  useLayoutEffect(() => {
    const area = scrollRef.current;
    const row = nowRef.current;
    if (!area || !row || centred.current) return;
    area.scrollTop = row.offsetTop - area.clientHeight / 2 + row.offsetHeight / 2;
    centred.current = true;
  }, [queue, queueIndex, history]);
  useLayoutEffect(() => {
    centred.current = false;
  }, [queueIndex]);

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const move = dragMove(active.id, over?.id);
    if (move) void moveInQueue(move[0], move[1]);
  };

  const empty = !currentTrack && history.length === 0 && queue.length === 0;

  return (
    <div className="flex h-full flex-col" data-view="queue">
      <header className="flex shrink-0 items-end justify-between px-6 pb-3 pt-4">
        <div>
          <h2 className="text-[20px] font-bold text-themed-primary">Queue</h2>
          <div className="mt-0.5 text-[13px] text-themed-muted" data-testid="queue-summary">
            {queueSummary(playingRows + upNext.length, history.length)}
          </div>
        </div>
        {queue.length > 0 && (
          <button type="button" className="btn-outline-themed rounded-md px-3 py-1 text-[12px] hover:text-themed-primary" onClick={() => void clearQueue()}>
            Clear
          </button>
        )}
      </header>
      {empty ? (
        <div className="flex flex-1 items-center justify-center text-[14px] text-themed-muted">No tracks in queue</div>
      ) : (
        <div ref={scrollRef} className="relative min-h-0 flex-1 overflow-y-auto px-3 pb-6" onMouseMove={handleMouseMove}>
          {history.length > 0 && (
            <Section title="Previously Played">
              {history.map((track, i) => (
                <HistoryRow key={`h-${i}-${track.id}`} track={track} {...keys(i)} />
              ))}
            </Section>
          )}
          {currentTrack && (
            <Section title="Now Playing">
              <NowPlayingRow track={currentTrack} rowRef={nowRef} {...keys(history.length)} />
            </Section>
          )}
          {upNext.length > 0 && (
            <Section title="Up Next">
              <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
                <SortableContext items={sortIds} strategy={verticalListSortingStrategy}>
                  {upNext.map((entry, i) => (
                    <UpNextRow key={`q-${entry.index}-${entry.track.id}`} track={entry.track} index={entry.index} {...keys(upStart + i)} />
                  ))}
                </SortableContext>
              </DndContext>
            </Section>
          )}
        </div>
      )}
    </div>
  );
}
