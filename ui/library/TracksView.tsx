export function TracksView() {
  return <div className="h-full" data-view="tracks" />;
}
