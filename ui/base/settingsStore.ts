// The user's few front-end settings. The track-list art switch and the assistant's model live in
// local storage under hv_settings; the AI key only in the credential store.
import { create } from "zustand";
import { parseJson } from "./json";
import { DEFAULT_MODEL_ID, isKnownModel } from "./models";
import { API_KEY_SECRET, SETTINGS_KEY, readApiKey, saveSecret } from "./secrets";

export interface StoredSettings {
  showTrackListArt: boolean;
  cadenzoModel: string;
}

const DEFAULTS: StoredSettings = { showTrackListArt: true, cadenzoModel: DEFAULT_MODEL_ID };

function readStoredObject(): Record<string, unknown> | null {
  const raw = localStorage.getItem(SETTINGS_KEY);
  if (raw === null) return null;
  try {
    const parsed = parseJson(raw);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** The saved settings over the defaults; an unknown model id reads as the default. */
export function loadSettings(): StoredSettings & Record<string, unknown> {
  const stored = readStoredObject() ?? {};
  const merged: Record<string, unknown> = { ...DEFAULTS, ...stored };
  delete merged.anthropicApiKey;
  if (!isKnownModel(merged.cadenzoModel)) merged.cadenzoModel = DEFAULT_MODEL_ID;
  return merged as StoredSettings & Record<string, unknown>;
}

/** Merges a change into what is stored (not into the store's state) and writes it back. */
export function saveSettings(change: Partial<StoredSettings>): StoredSettings {
  const next: Record<string, unknown> = { ...loadSettings(), ...change };
  delete next.anthropicApiKey;
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(next));
  return next as unknown as StoredSettings;
}

interface SettingsState extends StoredSettings {
  anthropicApiKey: string;
  setShowTrackListArt: (value: boolean) => void;
  setCadenzoModel: (id: string) => void;
  setAnthropicApiKey: (key: string) => void;
}

function initialState(): StoredSettings {
  const s = loadSettings();
  return { showTrackListArt: s.showTrackListArt, cadenzoModel: s.cadenzoModel };
}

export const useSettingsStore = create<SettingsState>((set) => ({
  ...initialState(),
  anthropicApiKey: "",
  setShowTrackListArt: (value) => {
    saveSettings({ showTrackListArt: value });
    set({ showTrackListArt: value });
  },
  setCadenzoModel: (id) => {
    saveSettings({ cadenzoModel: id });
    set({ cadenzoModel: id });
  },
  setAnthropicApiKey: (key) => {
    saveSecret(API_KEY_SECRET, key).catch((e) => console.error("Save API key error:", e));
    set({ anthropicApiKey: key });
  },
}));

/** Reads the AI key from the credential store into the state; called once at page start. */
export function loadApiKey(): Promise<void> {
  return readApiKey()
    .then((key) => {
      // A key typed in the meantime is newer than the stored one.
      if (key !== null && useSettingsStore.getState().anthropicApiKey === "") {
        useSettingsStore.setState({ anthropicApiKey: key });
      }
    })
    .catch((e) => console.error("Read API key error:", e));
}
