// The sidebar's artist list.
export function ArtistsSidebar() {
  return <div className="min-h-0 flex-1 overflow-y-auto" data-testid="artists-sidebar" />;
}
