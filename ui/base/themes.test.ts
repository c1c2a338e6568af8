import { beforeEach, describe, expect, it, vi } from "vitest";
import { COLOR_VARS, THEMES, applyTheme, pillBases, resolveTheme } from "./themes";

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
  // Worked out from the colour rule with exact fractions, apart from this code: per theme, the
  // base colours, the pill backgrounds and the pill texts of red, orange, yellow, green, teal,
  // blue, purple and pink. Sahara is where rounding a half downward shows (blue text #996555,
  // green and blue bases #c46241 and #d58f77).
  const PILLS: Record<string, [string, string, string]> = {
    midnight: [
      "#0d0f8c #1013ad #1216ce #1a1eea #3a3eed #5b5ef0 #7c7ef3 #9d9ff6",
      "#161743 #17184c #181955 #1a1b5d #23245e #2c2d5f #35365f #3f3f60",
      "#6364b0 #6567c4 #6668d8 #6b6de9 #7e80eb #9294ec #a6a7ee #b9bbf0",
    ],
    nord: [
      "#2b5f6e #357587 #408ba1 #4ca0b8 #65aec2 #7fbbcc #99c9d7 #b2d6e1",
      "#3c5162 #3f5769 #425e71 #466477 #4d677a #546b7d #5b6f80 #627383",
      "#7899a4 #7ea6b3 #85b3c2 #8cc0d0 #9bc8d6 #abd0dc #bad8e3 #c9e0e9",
    ],
    catppuccin: [
      "#470d8c #5810ad #6813ce #791aea #8c3aed #9f5bf0 #b27cf3 #c69df6",
      "#372858 #3c2861 #40296b #452b72 #4a3473 #503d74 #554775 #5b5076",
      "#7d5db6 #875fc9 #9061dd #9b65ee #a678f0 #b18cf2 #bda0f3 #c9b4f5",
    ],
    "halvo-light": [
      "#0d0f8c #1013ad #1216ce #1a1eea #3a3eed #5b5ef0 #7c7ef3 #9d9ff6",
      "#afb0d5 #b0b1df #b0b2e8 #b3b4f0 #bcbdf1 #c5c6f1 #cecff2 #d7d8f3",
      "#121366 #14167a #15188e #1a1c9f #2d30a1 #4143a2 #5556a4 #696aa6",
    ],
    winamp: [
      "#009942 #00bd51 #00e060 #05ff71 #29ff85 #4dff99 #70ffae #94ffc2",
      "#2c573e #2c6143 #2c6b47 #2d734c #377351 #417357 #4b735d #557362",
      "#00c228 #00d731 #00ec3a #03ff44 #19ff50 #2eff5c #43ff68 #59ff74",
    ],
    matrix: [
      "#009927 #00bd30 #00e039 #05ff45 #29ff5f #4dff7a #70ff95 #94ffaf",
      "#073c12 #074615 #075017 #09591b #135922 #1d5929 #275931 #315938",
      "#00c231 #00d737 #00ec3c #03ff43 #19ff53 #2eff63 #43ff73 #59ff83",
    ],
    "itunes-classic": [
      "#073c92 #084ab4 #0a58d7 #1067f4 #327cf6 #5492f7 #76a8f9 #99befa",
      "#99a8c0 #99acca #9ab0d3 #9cb4dc #a5badc #afc0dc #b8c6dd #c2ccdd",
      "#0f2e62 #0f3776 #103f8b #14489d #28559e #3d629f #516fa0 #667ca0",
    ],
    cyberdeck: [
      "#990042 #bd0051 #e00061 #ff0571 #ff2985 #ff4d9a #ff70ae #ff94c2",
      "#3b102d #451031 #4f1036 #57113a #571b40 #572546 #572f4b #573951",
      "#b5648c #cb6495 #e0649f #f367a9 #f37db5 #f393c1 #f3a8cd #f3bdd9",
    ],
    phosphor: [
      "#996a00 #bd8200 #e09b00 #ffb205 #ffbd29 #ffc84d #ffd370 #ffde94",
      "#392900 #433000 #4d3700 #563d01 #56400b #564416 #56471f #564a29",
      "#c28600 #d79400 #eca300 #ffb103 #ffb819 #ffbe2e #ffc543 #ffcc59",
    ],
    vaporwave: [
      "#990064 #bd007c #e00093 #ff05a9 #ff29b5 #ff4dc1 #ff70ce #ff94da",
      "#4b1056 #55105c #5f1063 #681169 #681b6c #682570 #682f73 #683977",
      "#b54ea1 #cb4eaf #e04ebd #f351ca #f367d1 #f37cd9 #f391e0 #f3a7e8",
    ],
    bloodmoon: [
      "#841515 #a21a1a #c11f1f #dc2828 #e14747 #e66565 #eb8484 #f0a3a3",
      "#380d0d #400e0e #491010 #501212 #521b1b #532323 #552c2c #563535",
      "#ac5b5b #be5e5e #d16161 #e16666 #e47979 #e78b8b #ea9e9e #edb0b0",
    ],
    espresso: [
      "#7a471f #965826 #b3692e #cc7a38 #d38d54 #dba071 #e2b38d #e9c6aa",
      "#432c1b #4b301d #53351f #5a3a22 #5c3f2a #5e4532 #604a39 #624f42",
      "#a68366 #b78d6a #c8976f #d7a275 #dbad86 #e0b897 #e4c4a8 #e9cfb9",
    ],
    sahara: [
      "#753924 #90462d #ab5435 #c46241 #cc795c #d58f77 #dda592 #e6bcad",
      "#c6a38a #cea68d #d5aa8f #dcae92 #dfb59a #e1bba1 #e3c1a9 #e6c8b1",
      "#5f3224 #6f3a29 #7f422e #8e4a35 #935845 #996555 #9d7366 #a38076",
    ],
    y2k: [
      "#003399 #003fbd #004be0 #0558ff #2970ff #4d88ff #70a0ff #94b8ff",
      "#7987af #798bb9 #798ec3 #7a92cc #8498cc #8f9fcc #98a6cc #a2accc",
      "#0a296e #0a3084 #0a3799 #0d3fab #234eab #395cab #4e6aab #6379ab",
    ],
    cybertruck: [
      "#364963 #425a7b #4f6b92 #5d7ca8 #748fb4 #8ba1c1 #a2b4cd #b9c7da",
      "#323b46 #363f4d #394453 #3d495a #444e5d #4a5361 #515964 #575e68",
      "#758193 #7c8ca1 #8496af #8da0bc #9aabc3 #a8b6cb #b6c2d2 #c4cdda",
    ],
  };
  const KEYS = ["red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"];

  it.each(THEMES.map((t) => [t.id, t] as const))("%s: thirteen colours, sixteen pill colours, eight bases", (id, t) => {
    document.documentElement.removeAttribute("style");
    const [bases, bgs, texts] = PILLS[id].map((row) => row.split(" "));
    const expected: Record<string, string> = { ...t.colors };
    KEYS.forEach((key, i) => {
      expected[`--pill-${key}-bg`] = bgs[i];
      expected[`--pill-${key}-text`] = texts[i];
    });
    applyTheme(t);
    const style = root();
    const applied = Object.fromEntries(Array.from(style, (name) => [name, style.getPropertyValue(name)]));
    expect(applied).toEqual(expected);
    expect(Object.keys(applied)).toHaveLength(29);
    expect(pillBases(t.colors["--accent"])).toEqual(Object.fromEntries(KEYS.map((key, i) => [key, bases[i]])));
  });
});

