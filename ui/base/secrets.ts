// The password and the AI key live in the system's credential store, reached through the host's
// secrets plugin. Local storage never holds them.
import { invoke } from "./halvo";
import { parseJson } from "./json";

export const PASSWORD_SECRET = "server-password";
export const API_KEY_SECRET = "anthropic-api-key";

/** Local-storage places where an older layout of the page kept the secrets. */
export const LEGACY_PASSWORD_KEY = "hv_password";
export const SETTINGS_KEY = "hv_settings";

// Writes to one entry go out one after the other: the host may finish concurrent calls in any
// order, and a key typed keystroke by keystroke must end up as the last text typed.
const writeChains = new Map<string, Promise<unknown>>();

function chained(name: string, write: () => Promise<unknown>): Promise<unknown> {
  const previous = writeChains.get(name) ?? Promise.resolve();
  const next = previous.catch(() => undefined).then(write);
  writeChains.set(name, next);
  return next;
}

export function saveSecret(name: string, value: string): Promise<unknown> {
  return chained(name, () => invoke("plugin:secrets|save", { name, value }));
}

export async function readSecret(name: string): Promise<string | null> {
  const v = await invoke("plugin:secrets|read", { name });
  return typeof v === "string" ? v : null;
}

export function deleteSecret(name: string): Promise<unknown> {
  return chained(name, () => invoke("plugin:secrets|delete", { name }));
}

/**
 * Moves a secret that an older layout left in local storage into the credential store; the
 * local copy is removed only once the store holds the value, so a failed save loses nothing.
 * An entry already in the store wins over the stale local copy.
 */
async function moveToStore(name: string, legacy: string, removeLocal: () => void): Promise<void> {
  const existing = await readSecret(name);
  if (existing === null) await saveSecret(name, legacy);
  removeLocal();
}

async function migrate(): Promise<void> {
  const jobs: Promise<void>[] = [];
  const password = localStorage.getItem(LEGACY_PASSWORD_KEY);
  if (password !== null) {
    jobs.push(moveToStore(PASSWORD_SECRET, password, () => localStorage.removeItem(LEGACY_PASSWORD_KEY)));
  }
  const raw = localStorage.getItem(SETTINGS_KEY);
  if (raw !== null) {
    try {
      const parsed = parseJson(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed) && "anthropicApiKey" in parsed) {
        const key = (parsed as Record<string, unknown>).anthropicApiKey;
        const dropLocal = () => {
          // Re-read: the settings may have been rewritten while the store answered.
          const now = localStorage.getItem(SETTINGS_KEY);
          if (now === null) return;
          try {
            const obj = parseJson(now) as Record<string, unknown>;
            delete obj.anthropicApiKey;
            localStorage.setItem(SETTINGS_KEY, JSON.stringify(obj));
          } catch {
            // Not JSON any more: nothing of ours to remove.
          }
        };
        if (typeof key === "string" && key !== "") jobs.push(moveToStore(API_KEY_SECRET, key, dropLocal));
        else dropLocal();
      }
    } catch {
      // Unreadable settings are treated as absent elsewhere.
    }
  }
  const results = await Promise.allSettled(jobs);
  for (const r of results) {
    if (r.status === "rejected") console.error("Credential migration error:", r.reason);
  }
}

let migration: Promise<void> | null = null;

/** Runs the move once per page; every read of a secret waits for it. */
export function migrateLegacySecrets(): Promise<void> {
  if (!migration) migration = migrate();
  return migration;
}

/** For tests: forget that the move ran. */
export function resetSecretMigrationForTests(): void {
  migration = null;
}

/**
 * Removes the saved password everywhere: the copy an older layout may have left in local storage
 * goes at once, whatever the credential store answers; then the store's entry is deleted.
 * Rejects with the store's text when that fails.
 */
export async function forgetPassword(): Promise<void> {
  localStorage.removeItem(LEGACY_PASSWORD_KEY);
  // A move of the old copy that is under way must land before the deletion, not after it.
  await migrateLegacySecrets();
  await deleteSecret(PASSWORD_SECRET);
}

export async function readPassword(): Promise<string | null> {
  await migrateLegacySecrets();
  return readSecret(PASSWORD_SECRET);
}

export async function readApiKey(): Promise<string | null> {
  await migrateLegacySecrets();
  return readSecret(API_KEY_SECRET);
}
