// A tag on a track row: a small coloured label, optionally clickable and removable.
import type { MouseEvent } from "react";

export interface TagPillProps {
  name: string;
  trackId: string;
  /** A "pill-color-<key>" class; none draws the default colours. */
  colorClass?: string;
  onRemove?: (trackId: string, name: string) => void;
  onClick?: (name: string) => void;
}

/** Keeps a click on the pill from reaching the row under it (no play, no selection). */
function swallow(e: MouseEvent) {
  e.stopPropagation();
  e.preventDefault();
}

export function TagPill({ name, trackId, colorClass, onRemove, onClick }: TagPillProps) {
  return (
    <span
      title={name}
      data-tag-pill={name}
      className={`group/pill inline-flex h-[15px] max-w-[90px] shrink-0 items-center gap-[2px] rounded-full px-[6px] text-[8px] leading-none font-medium ${
        colorClass || "pill-color-default"
      } ${onClick ? "cursor-pointer hover:brightness-125" : ""}`}
      onClick={
        onClick &&
        ((e) => {
          swallow(e);
          onClick(name);
        })
      }
      onDoubleClick={swallow}
    >
      <span className="truncate">{name}</span>
      {onRemove && (
        <button
          type="button"
          aria-label={`Remove tag ${name}`}
          className="hidden cursor-pointer text-[9px] leading-none opacity-70 group-hover/pill:inline hover:opacity-100"
          onClick={(e) => {
            swallow(e);
            onRemove(trackId, name);
          }}
          onDoubleClick={swallow}
        >
          ×
        </button>
      )}
    </span>
  );
}
