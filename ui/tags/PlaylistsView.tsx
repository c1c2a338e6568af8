export function PlaylistsView() {
  return <div className="h-full" data-view="playlists" />;
}
