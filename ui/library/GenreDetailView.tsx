export function GenreDetailView() {
  return <div className="h-full" data-view="genre-detail" />;
}
