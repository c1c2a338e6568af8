export function AlbumDetailView() {
  return <div className="h-full" data-view="album-detail" />;
}
