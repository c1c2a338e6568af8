export function QueueView() {
  return <div className="h-full" data-view="queue" />;
}
