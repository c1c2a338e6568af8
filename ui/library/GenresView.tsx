export function GenresView() {
  return <div className="h-full" data-view="genres" />;
}
