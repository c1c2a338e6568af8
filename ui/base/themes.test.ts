import { beforeEach, describe, expect, it, vi } from "vitest";
import { COLOR_VARS, THEMES, applyTheme, resolveTheme } from "./themes";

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
});

describe("every theme applied", () => {
  it("sets the thirteen colours and the tag colours, the same set for every theme", () => {
    const names = new Set<string>();
    for (const t of THEMES) {
      document.documentElement.removeAttribute("style");
      applyTheme(t);
      const style = root();
      const applied = Object.fromEntries(Array.from(style, (name) => [name, style.getPropertyValue(name)]));
      for (const v of COLOR_VARS) expect(applied[v]).toBe(t.colors[v]);
      // Nine dot colours, and a background and a text for each of the eight coloured pills.
      expect(Object.keys(applied)).toHaveLength(13 + 9 + 16);
      Object.keys(applied).forEach((n) => names.add(n));
    }
    expect(names.size).toBe(13 + 9 + 16);
  });
});
