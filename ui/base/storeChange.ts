// Effects that follow one counter of a store: a component runs its newest handler each time the
// counter moves while it is mounted.
import { useEffect, useEffectEvent } from "react";

interface Subscribable<T> {
  subscribe: (listener: (now: T, before: T) => void) => () => void;
}

/** Calls the newest `handler` each time `pick` of the store's state changes while mounted. */
export function useOnStoreChange<T>(store: Subscribable<T>, pick: (state: T) => unknown, handler: () => void): void {
  const onChange = useEffectEvent(handler);
  useEffect(
    () =>
      store.subscribe((now, before) => {
        if (pick(now) !== pick(before)) onChange();
      }),
    // The store and what is picked of it stay the same for a component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
}
