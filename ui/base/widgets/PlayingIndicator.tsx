// The equaliser bars that mark the playing track; they move while it plays and stand at rest
// while it is paused.
export function PlayingIndicator({ playing }: { playing: boolean }) {
  return (
    <span className="eq-bars" data-paused={!playing} aria-hidden="true">
      <span className="eq-bar" />
      <span className="eq-bar" />
      <span className="eq-bar" />
      <span className="eq-bar" />
    </span>
  );
}
