import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { TagInfo } from "../base/types";
import { pillColorClass } from "./tagColors";
import { TagPill } from "./TagPill";

/** How many pills a track row shows before it counts the rest. */
export const MAX_ROW_PILLS = 6;

/** The box the pills wrap in: its width, how many lines it holds and the space between items. */
export interface PillRoom {
  width: number;
  lines: number;
  gap: number;
}

/** Lines that items of these widths take when they wrap in a box `width` wide. */
function linesTaken(widths: readonly number[], width: number, gap: number): number {
  let lines = 0;
  let x = 0;
  for (const w of widths) {
    // A fraction of a pixel is rounding, not overflow.
    if (lines === 0 || x + gap + w > width + 0.01) {
      lines++;
      x = w;
    } else {
      x += gap + w;
    }
  }
  return lines;
}

/**
 * How many of the first pills (`widths`, in order) fit in the room together with the count of
 * the others ("+N", `moreWidth` wide) when not all `total` tags are shown. A pill either shows
 * whole or is counted.
 */
export function pillsThatFit(widths: readonly number[], total: number, room: PillRoom, moreWidth: number): number {
  for (let shown = widths.length; shown > 0; shown--) {
    const items = shown < total ? [...widths.slice(0, shown), moreWidth] : widths.slice(0, shown);
    if (linesTaken(items, room.width, room.gap) <= room.lines) return shown;
  }
  return 0;
}

interface TagPillsProps {
  trackId: string;
  tags: readonly TagInfo[];
  /** Lines of pills the cell shows. */
  lines: number;
  /** The cell's classes: a box that wraps its items into `lines` lines and hides the rest. */
  className: string;
  /** The cell's room follows its row's width (not a width of its own): fit the pills again when that changes. */
  refitOnResize?: boolean;
  onRemove?: (trackId: string, name: string) => void;
  onClick?: (name: string) => void;
}

/**
 * A row's tags in their cell: the pills that fit, at most six, then "+N" for the others. The
 * pills are laid out once in full and measured before the cell is painted, so a pill that would
 * be cut off by the cell's edge is counted instead.
 */
export function TagPills({ trackId, tags, lines, className, refitOnResize = false, onRemove, onClick }: TagPillsProps) {
  const cell = useRef<HTMLDivElement>(null);
  const candidates = tags.slice(0, MAX_ROW_PILLS);
  const [fit, setFit] = useState<{ tags: readonly TagInfo[]; shown: number } | null>(null);
  // Each line holds a pill at least, so up to one pill a line needs no measuring.
  const settled = tags.length <= lines || fit?.tags === tags;
  const shown = settled && fit?.tags === tags ? fit.shown : candidates.length;
  // While measuring, the count is drawn for every tag: as wide as any count it may end up with.
  const rest = settled ? tags.length - shown : tags.length;

  useLayoutEffect(() => {
    const el = cell.current;
    if (settled || !el) return;
    const pills = [...el.querySelectorAll<HTMLElement>("[data-tag-pill]")].map((p) => p.getBoundingClientRect().width);
    const more = el.querySelector<HTMLElement>("[data-tag-more]")?.getBoundingClientRect().width ?? 0;
    const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
    setFit({ tags, shown: pillsThatFit(pills, tags.length, { width: el.clientWidth, lines, gap }, more) });
  }, [settled, tags, lines]);

  // The row's width does not depend on the pills shown, so a change of it is the window's.
  useEffect(() => {
    const row = cell.current?.parentElement;
    if (!refitOnResize || !row || typeof ResizeObserver === "undefined") return;
    let width = row.clientWidth;
    const observer = new ResizeObserver(() => {
      if (row.clientWidth === width) return;
      width = row.clientWidth;
      setFit(null);
    });
    observer.observe(row);
    return () => observer.disconnect();
  }, [refitOnResize]);

  return (
    <div ref={cell} className={className} data-col="tags">
      {candidates.slice(0, shown).map((t) => (
        <TagPill key={t.name} name={t.name} trackId={trackId} colorClass={pillColorClass(t.color)} onRemove={onRemove} onClick={onClick} />
      ))}
      {rest > 0 && (
        <span className="shrink-0 text-[11px] leading-4 text-themed-muted" data-tag-more="">
          +{rest}
        </span>
      )}
    </div>
  );
}
