// Colour themes: thirteen colour variables per theme, plus the tag colours derived from each
// theme's backgrounds each time a theme is applied.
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

// ---- tag colours ------------------------------------------------------------------------------

/**
 * The tag colour keys with their hue in degrees; "default" is grey. A key keeps its hue on every
 * theme; only its lightness follows the theme, so that it stands out from the theme's
 * backgrounds.
 */
export const TAG_HUES: readonly (readonly [string, number | null])[] = [
  ["default", null],
  ["red", 0],
  ["orange", 28],
  ["yellow", 50],
  ["green", 135],
  ["teal", 175],
  ["blue", 215],
  ["purple", 270],
  ["pink", 325],
];

/** The least contrast of a tag's dot or swatch with the backgrounds it sits on, and of a pill's text with the pill. */
export const DOT_CONTRAST = 3;
export const PILL_TEXT_CONTRAST = 4.5;

type Rgb = [number, number, number];

function parseHex(hex: string): Rgb {
  const h = hex.replace("#", "");
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
}

function toHex(rgb: Rgb): string {
  return "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
}

/** CSS Color 4's HSL to 0-255 channels; hue in degrees, saturation and lightness 0 to 1. */
function hsl(hue: number, sat: number, light: number): Rgb {
  const a = sat * Math.min(light, 1 - light);
  const channel = (n: number) => {
    const k = (n + hue / 30) % 12;
    const value = light - a * Math.max(Math.min(k - 3, 9 - k, 1), -1);
    return Math.round(255 * Math.min(1, Math.max(0, value)));
  };
  return [channel(0), channel(8), channel(4)];
}

/** The lightness (0 to 1) of a colour, as HSL has it. */
function lightness([r, g, b]: Rgb): number {
  return (Math.max(r, g, b) + Math.min(r, g, b)) / 510;
}

/** The relative luminance of WCAG 2. */
export function luminance(hex: string): number {
  const [r, g, b] = parseHex(hex).map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of WCAG 2, 1 to 21. */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * The colour of this hue and saturation whose lightness is nearest `start` and whose contrast
 * with every one of `against` is at least `ratio`: lighter on dark backgrounds, darker on light
 * ones. Pure white or black where nothing of the hue gets there.
 */
function standOut(hue: number, sat: number, start: number, against: readonly string[], ratio: number): string {
  const worst = (c: string) => Math.min(...against.map((b) => contrast(c, b)));
  const lighter = worst("#ffffff") >= worst("#000000");
  const step = lighter ? 0.01 : -0.01;
  for (let light = start; light >= 0 && light <= 1; light += step) {
    const c = toHex(hsl(hue, sat, light));
    if (worst(c) >= ratio) return c;
  }
  return lighter ? "#ffffff" : "#000000";
}

/**
 * The derived tag variables of a theme: `--tag-<key>`, the dot and swatch colour of each of the
 * nine keys, and `--pill-<key>-bg` and `--pill-<key>-text` of the eight that are not "default"
 * (whose pill is the tertiary background with the secondary text).
 */
export function tagVariables(colors: Record<ColorVar, string>): Record<string, string> {
  const backgrounds = [colors["--bg-primary"], colors["--bg-secondary"], colors["--bg-tertiary"]];
  // Pills keep the lightness of the theme's tertiary background, clear of black and white.
  const pillLight = Math.min(0.85, Math.max(0.2, lightness(parseHex(colors["--bg-tertiary"]))));
  const out: Record<string, string> = {};
  for (const [key, hue] of TAG_HUES) {
    // A margin over the least contrast keeps it through the rounding of a renderer's blending.
    out[`--tag-${key}`] = standOut(hue ?? 0, hue === null ? 0 : 0.75, hue === null ? 0.6 : 0.55, backgrounds, DOT_CONTRAST + 0.1);
    if (hue === null) continue;
    const bg = toHex(hsl(hue, 0.55, pillLight));
    out[`--pill-${key}-bg`] = bg;
    out[`--pill-${key}-text`] = standOut(hue, 0.7, pillLight < 0.5 ? 0.8 : 0.25, [bg], PILL_TEXT_CONTRAST + 0.1);
  }
  return out;
}

/** Sets the theme's thirteen colours and its tag colours on the root element. */
export function applyTheme(t: Theme): void {
  const style = document.documentElement.style;
  for (const v of COLOR_VARS) style.setProperty(v, t.colors[v]);
  for (const [name, value] of Object.entries(tagVariables(t.colors))) style.setProperty(name, value);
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
