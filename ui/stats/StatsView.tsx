export function StatsView() {
  return <div className="h-full" data-view="stats" />;
}
