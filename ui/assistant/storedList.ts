import { parseJson } from "../base/json";

/** The list stored as JSON under `key`; missing, unreadable or not a list: empty. */
export function readStoredList(key: string): unknown[] {
  try {
    const raw = localStorage.getItem(key);
    if (raw === null) return [];
    const parsed = parseJson(raw);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}
