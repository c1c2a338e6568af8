export function RecentlyPlayedView() {
  return <div className="h-full" data-view="albums" />;
}
