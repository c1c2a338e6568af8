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
