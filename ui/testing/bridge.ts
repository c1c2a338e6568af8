// A stand-in for the window's bridge: records every call and answers from a table of handlers.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  invoke: ReturnType<typeof vi.fn>;
  /** The secrets plugin's entries. */
  secrets: Map<string, string>;
  callsOf: (cmd: string) => Record<string, unknown>[];
}

/**
 * Installs the fake bridge. A handler's return value resolves the call; a thrown string rejects
 * it with that text. Commands without a handler reject like an unknown command.
 */
export function installBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const secrets = new Map<string, string>();
  const calls: FakeBridge["calls"] = [];
  const builtins: Record<string, Handler> = {
    "plugin:secrets|save": (a) => {
      secrets.set(a.name as string, a.value as string);
      return null;
    },
    "plugin:secrets|read": (a) => secrets.get(a.name as string) ?? null,
    "plugin:secrets|delete": (a) => {
      secrets.delete(a.name as string);
      return null;
    },
  };
  const invoke = vi.fn((cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = handlers[cmd] ?? builtins[cmd];
    if (!h) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(h(args));
    } catch (e) {
      return Promise.reject(e);
    }
  });
  window.__HALVO__ = {
    invoke,
    listen: () => Promise.resolve(async () => {}),
  };
  return {
    calls,
    invoke,
    secrets,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

/** Lets pending promise callbacks run (microtasks only, so it also works with fake timers). */
export async function flush(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
