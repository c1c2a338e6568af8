import type { TagInfo } from "../shell/types";
import { pillColorClass } from "./tagColors";
import { TagPill } from "./TagPill";

/** How many pills a track row shows before it counts the rest. */
export const MAX_ROW_PILLS = 6;

interface TagPillsProps {
  trackId: string;
  tags: readonly TagInfo[];
  onRemove?: (trackId: string, name: string) => void;
  onClick?: (name: string) => void;
}

/** A row's tags: the first six as pills, then "+N" for the others. */
export function TagPills({ trackId, tags, onRemove, onClick }: TagPillsProps) {
  const shown = tags.slice(0, MAX_ROW_PILLS);
  const rest = tags.length - shown.length;
  return (
    <>
      {shown.map((t) => (
        <TagPill key={t.name} name={t.name} trackId={trackId} colorClass={pillColorClass(t.color)} onRemove={onRemove} onClick={onClick} />
      ))}
      {rest > 0 && <span className="text-[9px] text-themed-muted">+{rest}</span>}
    </>
  );
}
