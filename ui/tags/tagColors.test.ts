import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { THEMES, applyTheme, contrast } from "../base/themes";
import { tagColors } from "./tagColors";

const root = () => document.documentElement.style;

// The colours the stylesheet's tag classes draw with, resolved against the root's variables as
// the page resolves them.
const STYLESHEET = readFileSync(resolve(__dirname, "../index.css"), "utf8");

function resolveVar(value: string): string {
  const m = /^var\((--[\w-]+)(?:,\s*(.+))?\)$/.exec(value.trim());
  if (!m) return value.trim();
  return root().getPropertyValue(m[1]) || (m[2] !== undefined ? resolveVar(m[2]) : "");
}

/** What one class of the stylesheet sets its property to, with the theme applied. */
function drawn(cls: string, property: "background-color" | "color"): string {
  const rule = new RegExp(`\\.${cls}\\s*\\{([^}]*)\\}`).exec(STYLESHEET);
  expect(rule, `a rule for .${cls}`).not.toBeNull();
  const decl = new RegExp(`(?:^|;|\\s)${property}:\\s*([^;]+);`).exec(rule![1]);
  expect(decl, `${property} in .${cls}`).not.toBeNull();
  return resolveVar(decl![1]);
}

/** The HSL hue in degrees of #rrggbb, and its saturation. */
function hueOf(hex: string): { hue: number; sat: number } {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  if (d === 0) return { hue: 0, sat: 0 };
  const l = (max + min) / 2;
  const sat = d / (1 - Math.abs(2 * l - 1));
  const h = max === r ? ((g - b) / d + 6) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return { hue: h * 60, sat };
}

const arc = (a: number, b: number) => Math.min(Math.abs(a - b), 360 - Math.abs(a - b));

// Where each key's hue must lie for its name to fit what is seen: [from, to] in degrees.
const FAMILIES: Record<string, [number, number]> = {
  red: [350, 10],
  orange: [18, 38],
  yellow: [42, 60],
  green: [100, 150],
  teal: [165, 190],
  blue: [200, 230],
  purple: [260, 285],
  pink: [310, 340],
};
const inFamily = (hue: number, [from, to]: [number, number]) => (from <= to ? hue >= from && hue <= to : hue >= from || hue <= to);

describe("tag colours on every theme", () => {
  it.each([
    ["#ffffff", "#000000", 21],
    ["#777777", "#ffffff", 4.48],
    ["#6366f1", "#0a0a0f", 4.4],
    ["#1a1a26", "#1a1a26", 1],
  ])("measures %s on %s at %f, as WCAG 2 does", (a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 1);
    expect(contrast(b, a)).toBeCloseTo(ratio, 1);
  });

  it.each(THEMES.map((t) => [t.id, t] as const))("%s: every key its own hue, every dot and pill legible", (_id, t) => {
    document.documentElement.removeAttribute("style");
    applyTheme(t);
    const backgrounds = (["--bg-primary", "--bg-secondary", "--bg-tertiary"] as const).map((v) => t.colors[v]);
    const dots: Record<string, string> = {};
    for (const { key } of tagColors) {
      const dot = drawn(`tag-dot-${key}`, "background-color");
      const pill = drawn(`pill-color-${key}`, "background-color");
      const text = drawn(`pill-color-${key}`, "color");
      for (const c of [dot, pill, text]) expect(c).toMatch(/^#[0-9a-f]{6}$/);
      for (const bg of backgrounds) {
        expect(contrast(dot, bg), `the ${key} dot ${dot} on ${bg}`).toBeGreaterThanOrEqual(3);
      }
      expect(contrast(text, pill), `the ${key} pill's text ${text} on ${pill}`).toBeGreaterThanOrEqual(4.5);
      if (key === "default") {
        expect(hueOf(dot).sat, `the default dot ${dot} is grey`).toBeLessThan(0.05);
        continue;
      }
      dots[key] = dot;
      for (const c of [dot, pill]) {
        const { hue, sat } = hueOf(c);
        expect(inFamily(hue, FAMILIES[key]), `${key}: ${c} has the hue ${hue.toFixed(0)}`).toBe(true);
        expect(sat, `${key}: ${c} is coloured`).toBeGreaterThan(0.3);
      }
    }
    // Side by side in the colour menu, no two keys look alike.
    const keys = Object.keys(dots);
    for (const a of keys) {
      for (const b of keys.filter((k) => k > a)) {
        expect(arc(hueOf(dots[a]).hue, hueOf(dots[b]).hue), `${a} ${dots[a]} against ${b} ${dots[b]}`).toBeGreaterThanOrEqual(20);
      }
    }
  });
});
