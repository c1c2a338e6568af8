// Five rating stars with a preview under the pointer; clicking the current value clears it.
import { useState, type MouseEvent } from "react";

interface StarRatingProps {
  rating: number;
  onChange: (rating: number) => void;
  size?: "sm" | "md";
}

const STAR_POINTS =
  "12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2";

export function clampRating(rating: number): number {
  if (!Number.isFinite(rating)) return 0;
  return Math.min(5, Math.max(0, Math.round(rating)));
}

export function StarRating({ rating, onChange, size = "md" }: StarRatingProps) {
  const [hover, setHover] = useState<number | null>(null);
  const current = clampRating(rating);
  const shown = hover ?? current;
  const px = size === "sm" ? 14 : 20;

  const stop = (e: MouseEvent) => e.stopPropagation();

  return (
    <div className="flex items-center gap-[2px]" onClick={stop} onMouseLeave={() => setHover(null)}>
      {[1, 2, 3, 4, 5].map((n) => {
        const filled = n <= shown;
        return (
          <button
            key={n}
            type="button"
            data-star={n}
            data-filled={filled}
            className="cursor-pointer p-0 transition-transform hover:scale-110"
            onMouseEnter={() => setHover(n)}
            onClick={() => onChange(n === current ? 0 : n)}
          >
            <svg width={px} height={px} viewBox="0 0 24 24" strokeWidth={2} strokeLinejoin="round" aria-hidden="true">
              <polygon
                points={STAR_POINTS}
                fill={filled ? "var(--rating-star)" : "none"}
                stroke={filled ? "var(--rating-star)" : "var(--text-muted)"}
              />
            </svg>
          </button>
        );
      })}
    </div>
  );
}
