// How the statistics view writes its figures.

/** 1.2M, 12.3K, and below ten thousand the number with the locale's grouping (9,999). */
export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${(n / 1_000).toFixed(1)}K`;
  return n.toLocaleString();
}

/** Whole days and hours from a day on ("1d 0h"), hours and minutes from an hour ("1h 1m"), else minutes. */
export function formatListeningTime(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours >= 24) return `${Math.floor(hours / 24)}d ${hours % 24}h`;
  if (hours >= 1) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

export interface Change {
  text: string;
  positive: boolean;
}

/**
 * The change from the previous period's figure: a whole percentage with its sign, or, after a
 * previous period of 0, "+" and the figure itself. Nothing when both are 0.
 */
export function formatChange(current: number, previous: number): Change | null {
  if (current === 0 && previous === 0) return null;
  if (previous === 0) return { text: `+${current}`, positive: true };
  const pct = ((current - previous) / previous) * 100;
  const positive = pct >= 0;
  return { text: `${positive ? "+" : ""}${pct.toFixed(0)}%`, positive };
}

/** A dollar amount in whole cents, halves rounded upward. */
export function toCents(dollars: number): number {
  return Math.round(dollars * 100);
}

/**
 * A name in lines of at most `max` characters, broken at blanks; a word longer than a line is cut
 * to fit, ending in an ellipsis.
 */
export function labelLines(text: string, max: number): string[] {
  const lines: string[] = [];
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const fitted = word.length > max ? `${word.slice(0, max - 1)}…` : word;
    const last = lines.length - 1;
    if (last >= 0 && lines[last].length + 1 + fitted.length <= max) lines[last] += ` ${fitted}`;
    else lines.push(fitted);
  }
  return lines;
}
