// Which rows of a track list may look their covers up: the rows in view, once the list has
// stopped scrolling. Rows passing by, and the rows drawn ahead above and below the view, ask for
// nothing. A row's cover reads only its own yes or no, so the rows draw again only when that
// changes.
import { createContext, useContext, useSyncExternalStore } from "react";

export class CoverGate {
  private scrolling = false;
  private first = 0;
  private last = -1;
  private readonly listeners = new Set<() => void>();

  /** The list's state after each of its renders. */
  update(scrolling: boolean, first: number, last: number): void {
    if (scrolling === this.scrolling && first === this.first && last === this.last) return;
    this.scrolling = scrolling;
    this.first = first;
    this.last = last;
    for (const listener of this.listeners) listener();
  }

  allows(index: number): boolean {
    return !this.scrolling && index >= this.first && index <= this.last;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export const CoverGateContext = createContext<CoverGate | null>(null);

const never = () => () => {};

/** Whether the row at `index` may look its cover up; always outside a gated list. */
export function useCoverAllowed(index: number): boolean {
  const gate = useContext(CoverGateContext);
  return useSyncExternalStore(gate ? gate.subscribe : never, () => (gate ? gate.allows(index) : true));
}
