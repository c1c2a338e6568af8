// The page's only door to the program: the bridge object the window defines before any script runs.

export interface HalvoBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __HALVO__?: HalvoBridge;
  }
}

function bridge(): HalvoBridge {
  const b = window.__HALVO__;
  if (!b) {
    // Outside the program window (a plain browser) there is nothing to talk to.
    return {
      invoke: (cmd) => Promise.reject(`Command ${cmd} not found`),
      listen: () => Promise.resolve(async () => {}),
    };
  }
  return b;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a native event; resolves with the function that unsubscribes. */
export function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => Promise<void>> {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

/** A rejection as text: the core rejects with plain strings, anything else is stringified. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
