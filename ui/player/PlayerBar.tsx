export function PlayerBar() {
  return <div className="shrink-0 border-top-themed bg-themed-secondary" data-testid="player-bar" />;
}
