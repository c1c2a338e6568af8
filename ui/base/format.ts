/** Token counts: millions and thousands with one decimal, smaller numbers as they are. */
export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

/** A dollar amount with exactly two decimals. */
export function formatCost(cost: number): string {
  return `$${cost.toFixed(2)}`;
}

/** A time as minutes and two-digit seconds, both whole: 187.9 gives 3:07, 3700 gives 61:40. */
export function formatClock(secs: number): string {
  const whole = Math.max(0, Math.floor(secs));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** A track's length; "--:--" when it is unknown or zero. */
export function formatDuration(secs: number | null | undefined): string {
  return secs ? formatClock(secs) : "--:--";
}

/** The lowest bit rate read as bit/s rather than kbit/s. */
const BIT_RATE_IN_BITS = 32_000;

/**
 * A bit rate as "320k"; empty when unknown or zero. Subsonic servers give kbit/s, but some give
 * bit/s: 32,000 or more can only be those, and is shown in thousands, rounded.
 */
export function formatBitRate(rate: number | null | undefined): string {
  if (!rate) return "";
  return `${rate >= BIT_RATE_IN_BITS ? Math.round(rate / 1000) : rate}k`;
}

// Made once: toLocaleDateString builds a new formatter at every call, which took 0.1-0.4 ms in the
// window, for every row a scrolled list draws.
let addedDateFormat: Intl.DateTimeFormat | null = null;

/** The day a track was added, in the page's locale ("Mar 5, 2024"); empty when unknown or unreadable. */
export function formatAddedDate(created: string | null | undefined): string {
  if (!created) return "";
  const date = new Date(created);
  if (Number.isNaN(date.getTime())) return "";
  addedDateFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" });
  return addedDateFormat.format(date);
}
