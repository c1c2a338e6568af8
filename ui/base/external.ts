// Addresses outside the program open in the desktop's own handler, never in the window.
import { invoke } from "./halvo";

const EXTERNAL = /^(https?:\/\/|mailto:)/i;

/** True for the addresses the desktop handler may open (web pages and mail). */
export function isExternalAddress(url: string | undefined | null): url is string {
  return typeof url === "string" && EXTERNAL.test(url);
}

export function openExternal(url: string): Promise<unknown> {
  return invoke("plugin:shell|open", { path: url });
}
