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
      className={`group/pill relative inline-flex h-4 max-w-[90px] shrink-0 items-center rounded-full px-[6px] text-[11px] leading-none font-medium ${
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
      {/* Over the name's end rather than beside it: a pill that grew under the pointer would
          no longer fit where its row's tag cell placed it. Drawn but see-through until the pill
          is hovered or the button has the focus, so that Tab reaches it and shows it. */}
      {onRemove && (
        <button
          type="button"
          aria-label={`Remove tag ${name}`}
          className="absolute inset-y-0 right-0 flex cursor-pointer items-center rounded-r-full bg-inherit pl-[2px] pr-[5px] text-[11px] leading-none opacity-0 group-hover/pill:opacity-100 focus:opacity-100"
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
