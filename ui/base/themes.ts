// Colour themes: thirteen colour variables per theme, plus sixteen tag-pill colours derived from
// the theme's accent each time a theme is applied.
import { create } from "zustand";

export const THEME_KEY = "hv_theme";
export const DEFAULT_THEME_ID = "midnight";

export const COLOR_VARS = [
  "--bg-primary",
  "--bg-secondary",
  "--bg-tertiary",
  "--bg-hover",
  "--text-primary",
  "--text-secondary",
  "--text-muted",
  "--accent",
  "--accent-hover",
  "--border",
  "--rating-star",
  "--error",
  "--success",
] as const;

export type ColorVar = (typeof COLOR_VARS)[number];

export interface Theme {
  id: string;
  name: string;
  colors: Record<ColorVar, string>;
}

function theme(id: string, name: string, values: string): Theme {
  const list = values.trim().split(/\s+/);
  const colors = {} as Record<ColorVar, string>;
  COLOR_VARS.forEach((v, i) => {
    colors[v] = list[i];
  });
  return { id, name, colors };
}

// Columns: bg-primary bg-secondary bg-tertiary bg-hover text-primary text-secondary text-muted
// accent accent-hover border rating-star error success
export const THEMES: readonly Theme[] = [
  theme("midnight", "Midnight", "#0a0a0f #12121a #1a1a26 #22222e #e4e4e7 #a1a1aa #71717a #6366f1 #818cf8 #27272a #f59e0b #f87171 #4ade80"),
  theme("nord", "Nord", "#2e3440 #3b4252 #434c5e #4c566a #eceff4 #d8dee9 #7b88a1 #88c0d0 #8fbcbb #4c566a #ebcb8b #bf616a #a3be8c"),
  theme("catppuccin", "Catppuccin Mocha", "#1e1e2e #181825 #313244 #45475a #cdd6f4 #bac2de #6c7086 #cba6f7 #b4befe #45475a #f9e2af #f38ba8 #a6e3a1"),
  theme("halvo-light", "Halvo Light", "#f8f8fc #ffffff #eeeef2 #e4e4ec #1a1a2e #52526b #9494a8 #6366f1 #4f46e5 #d4d4dc #d97706 #dc2626 #16a34a"),
  theme("winamp", "Winamp", "#1e1e1e #2a2a2a #3d3d3d #4a4a2e #00ff00 #c0c000 #7a7a5a #00c856 #00ff6a #555530 #e8c520 #ff4444 #00ff00"),
  theme("matrix", "Matrix", "#000000 #050d05 #0a180a #0f2a0f #00ff41 #00cc33 #1a6b2a #00ff41 #33ff66 #0a3a0a #00ff41 #ff0000 #00ff41"),
  theme("itunes-classic", "iTunes Classic", "#ececec #e0e0e0 #d2d2d2 #c8c8d0 #1a1a1a #4a4a4a #8a8a8a #3b82f6 #2563eb #b0b0b0 #f59e0b #dc2626 #16a34a"),
  theme("cyberdeck", "Cyberdeck", "#08080f #0e0e1a #161625 #1f1f35 #e0fbfc #98c1d9 #5a7d8f #ff006e #ff3d8e #1a1a3a #ff006e #ff2e4c #00f5d4"),
  theme("phosphor", "Phosphor", "#000000 #0a0800 #141000 #1f1a05 #ffb000 #cc8d00 #6b4a00 #ffb000 #ffcc44 #2a2000 #ffb000 #ff4400 #ffb000"),
  theme("vaporwave", "Vaporwave", "#1a0a2e #210f3a #2d1650 #3a1f66 #e0c3fc #b48eda #7a5fa0 #ff71ce #ff9de0 #35205a #ff71ce #ff4466 #01cdfe"),
  theme("bloodmoon", "Bloodmoon", "#0a0000 #120505 #1a0a0a #2a1010 #e8c4c4 #b08080 #704040 #dc2626 #ef4444 #2a1515 #dc2626 #ff0000 #6b8f4a"),
  theme("espresso", "Espresso", "#1c1410 #241a14 #2e2119 #3a2d22 #e8ddd0 #bfab96 #8a7560 #c87533 #d4894a #3a2e22 #d4894a #c45040 #7a9a5a"),
  theme("sahara", "Sahara", "#f5ebe0 #ede0d4 #e6ccb2 #ddb892 #3e2723 #5d4037 #8d6e63 #c05e3c #d4714e #d5c4a1 #d4894a #c62828 #558b2f"),
  theme("y2k", "Y2K", "#c8c8d0 #b8b8c4 #a8a8b8 #9898ae #1a1a2e #2e2e4a #5a5a7a #0055ff #3388ff #9090a8 #3388ff #cc0033 #00aa55"),
  theme("cybertruck", "Cybertruck", "#1c1e22 #26292e #31353b #3c4148 #d4d6da #9a9ea6 #5e6370 #8a8f96 #b0b4ba #3a3e44 #b0b4ba #c44040 #6a8a5a"),
];

/** The theme of an id; an id outside the table gives Midnight. */
export function resolveTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

// ---- tag-pill colours -------------------------------------------------------------------------

/** Tag colour keys with their lightness step in percent; every one takes the accent's hue. */
export const PILL_STEPS: readonly (readonly [string, number])[] = [
  ["red", 30],
  ["orange", 37],
  ["yellow", 44],
  ["green", 51],
  ["teal", 58],
  ["blue", 65],
  ["purple", 72],
  ["pink", 79],
];

type Rgb = [number, number, number];
/** An exact fraction: numerator and denominator, both integers. */
type Ratio = [number, number];

// The colour arithmetic is done on integer fractions, so that a channel that lands exactly on a
// half rounds upward as it must; floating point puts some of those halves just below .5. Every
// numerator and denominator stays below 2^34, far inside a double's exact integers.

/** The nearest integer to num / den (den > 0, num >= 0), halves going upward. */
function nearest(num: number, den: number): number {
  return Math.floor((2 * num + den) / (2 * den));
}

function parseHex(hex: string): Rgb {
  const h = hex.replace("#", "");
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
}

function toHex(rgb: Rgb): string {
  return "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
}

/**
 * The usual RGB-to-HSL hue and saturation of 0-255 channels: the hue in units of 30 degrees
 * (0 up to 12), both as fractions.
 */
function hueAndSaturation([r, g, b]: Rgb): { hue: Ratio; sat: Ratio } {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  if (d === 0) return { hue: [0, 1], sat: [0, 1] };
  const sum = max + min;
  // Lightness above one half is sum > 255.
  const sat: Ratio = [d, sum > 255 ? 510 - sum : sum];
  let hue: number;
  if (max === r) hue = 2 * (g - b) + (g < b ? 12 * d : 0);
  else if (max === g) hue = 2 * (b - r) + 4 * d;
  else hue = 2 * (r - g) + 8 * d;
  return { hue: [hue, d], sat };
}

/** CSS Color 4's HSL to RGB, with the lightness in percent. */
function hslToRgb([hn, hd]: Ratio, [sn, sd]: Ratio, lightPct: number): Rgb {
  const m = Math.min(lightPct, 100 - lightPct);
  const channel = (n: number) => {
    // k and the step f, both in units of 1 / hd.
    const k = (n * hd + hn) % (12 * hd);
    const f = Math.max(Math.min(k - 3 * hd, 9 * hd - k, hd), -hd);
    // value = light - sat x min(light, 1 - light) x f, as num / den.
    const den = 100 * sd * hd;
    const num = lightPct * sd * hd - sn * m * f;
    return nearest(255 * Math.min(den, Math.max(0, num)), den);
  };
  return [channel(0), channel(8), channel(4)];
}

/** Each channel of a + (b - a) x pct / 100. */
function mix(a: Rgb, b: Rgb, pct: number): Rgb {
  return [0, 1, 2].map((i) => nearest(a[i] * (100 - pct) + b[i] * pct, 100)) as Rgb;
}

/** The base colour of each tag colour key for an accent. */
export function pillBases(accent: string): Record<string, string> {
  const { hue, sat } = hueAndSaturation(parseHex(accent));
  // A saturation floor of 0.3 gives grey accents a colour at all.
  const floored: Ratio = 10 * sat[0] >= 3 * sat[1] ? sat : [3, 10];
  const out: Record<string, string> = {};
  for (const [key, light] of PILL_STEPS) out[key] = toHex(hslToRgb(hue, floored, light));
  return out;
}

/** The sixteen derived variables --pill-<colour>-bg and --pill-<colour>-text. */
export function pillColors(accent: string, bgTertiary: string, textPrimary: string): Record<string, string> {
  const bases = pillBases(accent);
  const tertiary = parseHex(bgTertiary);
  const text = parseHex(textPrimary);
  const out: Record<string, string> = {};
  for (const [key] of PILL_STEPS) {
    const base = parseHex(bases[key]);
    out[`--pill-${key}-bg`] = toHex(mix(tertiary, base, 28));
    out[`--pill-${key}-text`] = toHex(mix(text, base, 60));
  }
  return out;
}

/** Sets the theme's thirteen colours and the sixteen pill colours on the root element. */
export function applyTheme(t: Theme): void {
  const style = document.documentElement.style;
  for (const v of COLOR_VARS) style.setProperty(v, t.colors[v]);
  const pills = pillColors(t.colors["--accent"], t.colors["--bg-tertiary"], t.colors["--text-primary"]);
  for (const [name, value] of Object.entries(pills)) style.setProperty(name, value);
}

// ---- the store --------------------------------------------------------------------------------

interface ThemeState {
  themeId: string;
  setTheme: (id: string) => void;
}

function initialThemeId(): string {
  // A saved id outside the table is applied as Midnight but left in storage as it is.
  const t = resolveTheme(localStorage.getItem(THEME_KEY) ?? DEFAULT_THEME_ID);
  applyTheme(t);
  return t.id;
}

export const useThemeStore = create<ThemeState>((set) => ({
  themeId: initialThemeId(),
  setTheme: (id) => {
    const t = resolveTheme(id);
    applyTheme(t);
    localStorage.setItem(THEME_KEY, t.id);
    set({ themeId: t.id });
  },
}));
