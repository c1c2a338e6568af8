import type { SortDirection } from "./trackSort";

export interface SortHeaderProps<F extends string> {
  field: F;
  label: string;
  className?: string;
  sortField?: F;
  sortDirection?: SortDirection;
  onSortChange?: (field: F) => void;
}

/** A column heading; with `onSortChange` a button that sorts by its field and shows the direction. */
export function SortHeader<F extends string>({ field, label, className = "", sortField, sortDirection, onSortChange }: SortHeaderProps<F>) {
  if (!onSortChange) return <div className={className}>{label}</div>;
  const active = field === sortField;
  return (
    <button
      type="button"
      data-sort-field={field}
      data-active={active}
      className={`flex cursor-pointer items-center gap-1 uppercase ${active ? "text-themed-primary" : "text-themed-muted hover:text-themed-secondary"} ${className}`}
      onClick={() => onSortChange(field)}
    >
      <span className="truncate">{label}</span>
      {active && (
        <svg width="10" height="10" viewBox="0 0 10 10" aria-label={sortDirection === "asc" ? "ascending" : "descending"} className="shrink-0">
          <polygon points={sortDirection === "asc" ? "5,2 9,8 1,8" : "1,2 9,2 5,8"} fill="currentColor" />
        </svg>
      )}
    </button>
  );
}
