/** "1 track", "2 tracks": a count with its noun, plural unless the count is 1. */
export function countOf(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}
