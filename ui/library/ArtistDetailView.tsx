export function ArtistDetailView() {
  return <div className="h-full" data-view="artist-detail" />;
}
