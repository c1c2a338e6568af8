import { beforeEach, describe, expect, it, vi } from "vitest";
import { COLOR_VARS, THEMES, applyTheme, pillBases, pillColors, resolveTheme } from "./themes";

const root = () => document.documentElement.style;

/** Loads the theme module afresh, as a page load does. */
async function loadThemes() {
  vi.resetModules();
  return import("./themes");
}

describe("theme table", () => {
  it("holds fifteen themes of thirteen #rrggbb colours each, Midnight first", () => {
    expect(THEMES).toHaveLength(15);
    expect(THEMES[0].id).toBe("midnight");
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(15);
    for (const t of THEMES) {
      expect(Object.keys(t.colors)).toEqual([...COLOR_VARS]);
      for (const v of Object.values(t.colors)) expect(v).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it.each([
    ["nord", "nord"],
    ["halvo-light", "halvo-light"],
    ["cybertruck", "cybertruck"],
    ["no-such-theme", "midnight"],
    ["", "midnight"],
    ["Nord", "midnight"],
    [null, "midnight"],
  ])("resolves %s to %s", (id, expected) => {
    expect(resolveTheme(id).id).toBe(expected);
  });
});

describe("theme store", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("style");
  });

  it("applies Midnight without writing anything when no theme is saved", async () => {
    const { useThemeStore } = await loadThemes();
    expect(useThemeStore.getState().themeId).toBe("midnight");
    expect(root().getPropertyValue("--accent")).toBe("#6366f1");
    expect(localStorage.getItem("hv_theme")).toBeNull();
  });

  it("applies the saved theme at creation", async () => {
    localStorage.setItem("hv_theme", "nord");
    const { useThemeStore } = await loadThemes();
    expect(useThemeStore.getState().themeId).toBe("nord");
    expect(root().getPropertyValue("--bg-primary")).toBe("#2e3440");
  });

  it("shows Midnight for an unknown saved id but leaves the saved text alone", async () => {
    localStorage.setItem("hv_theme", "retired-theme");
    const { useThemeStore } = await loadThemes();
    expect(useThemeStore.getState().themeId).toBe("midnight");
    expect(localStorage.getItem("hv_theme")).toBe("retired-theme");
  });

  it.each([
    ["vaporwave", "vaporwave"],
    ["unknown", "midnight"],
  ])("setTheme(%s) applies and saves %s", async (id, saved) => {
    const { useThemeStore } = await loadThemes();
    useThemeStore.getState().setTheme(id);
    expect(useThemeStore.getState().themeId).toBe(saved);
    expect(localStorage.getItem("hv_theme")).toBe(saved);
    expect(root().getPropertyValue("--accent")).toBe(resolveTheme(saved).colors["--accent"]);
  });

  it("sets the thirteen colours and the sixteen pill colours on the root element", () => {
    const t = resolveTheme("espresso");
    applyTheme(t);
    for (const v of COLOR_VARS) expect(root().getPropertyValue(v)).toBe(t.colors[v]);
    const pills = pillColors(t.colors["--accent"], t.colors["--bg-tertiary"], t.colors["--text-primary"]);
    expect(Object.keys(pills)).toHaveLength(16);
    for (const [name, value] of Object.entries(pills)) expect(root().getPropertyValue(name)).toBe(value);
  });
});

describe("tag pill colours", () => {
  const midnight = resolveTheme("midnight").colors;

  it.each([
    ["red", "#0d0f8c", "#161743", "#6364b0"],
    ["orange", "#1013ad", "#17184c", "#6567c4"],
    ["yellow", "#1216ce", "#181955", "#6668d8"],
    ["green", "#1a1eea", "#1a1b5d", "#6b6de9"],
    ["teal", "#3a3eed", "#23245e", "#7e80eb"],
    ["blue", "#5b5ef0", "#2c2d5f", "#9294ec"],
    ["purple", "#7c7ef3", "#35365f", "#a6a7ee"],
    ["pink", "#9d9ff6", "#3f3f60", "#b9bbf0"],
  ])("Midnight %s: base %s, pill %s on %s", (key, base, bg, text) => {
    expect(pillBases(midnight["--accent"])[key]).toBe(base);
    const pills = pillColors(midnight["--accent"], midnight["--bg-tertiary"], midnight["--text-primary"]);
    expect(pills[`--pill-${key}-bg`]).toBe(bg);
    expect(pills[`--pill-${key}-text`]).toBe(text);
  });

  it.each([
    // Grey accent: the saturation floor gives the pills a colour at all.
    ["cybertruck", "#364963", "#323b46", "#758193"],
    // Same accent as Midnight, light surfaces: light pills with dark text.
    ["halvo-light", "#0d0f8c", "#afb0d5", "#121366"],
  ])("%s red: base %s, pill %s, text %s", (id, base, bg, text) => {
    const c = resolveTheme(id).colors;
    expect(pillBases(c["--accent"]).red).toBe(base);
    const pills = pillColors(c["--accent"], c["--bg-tertiary"], c["--text-primary"]);
    expect(pills["--pill-red-bg"]).toBe(bg);
    expect(pills["--pill-red-text"]).toBe(text);
  });

  it("gives a grey accent (hue 0, saturation 0) the floor: a muted red", () => {
    expect(pillBases("#808080").red).toBe("#633636");
  });
});
