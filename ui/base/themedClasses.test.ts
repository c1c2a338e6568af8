// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { compile } from "@tailwindcss/node";
import { beforeAll, describe, expect, it } from "vitest";

const cssPath = fileURLToPath(new URL("../index.css", import.meta.url));
let build: (candidates: string[]) => string;

beforeAll(async () => {
  const compiler = await compile(readFileSync(cssPath, "utf8"), {
    base: fileURLToPath(new URL("..", import.meta.url)),
    onDependency: () => {},
  });
  build = (c) => compiler.build(c);
});

/** The declarations of the rule for one class name in the built style sheet. */
function ruleOf(css: string, className: string): string {
  const escaped = className.replace(/[:/[\]]/g, (c) => `\\\\${c}`);
  const m = css.match(new RegExp(`\\.${escaped}(?::[a-z-]+)?\\s*\\{([^}]*(?:\\{[^}]*\\}[^}]*)*)\\}`));
  return m ? m[1] : "";
}

describe("themed classes", () => {
  it.each([
    ["bg-themed-primary", "background-color: var(--bg-primary)"],
    ["bg-themed-hover", "background-color: var(--bg-hover)"],
    ["text-themed-primary", "color: var(--text-primary)"],
    ["text-themed-muted", "color: var(--text-muted)"],
    ["text-themed-error", "color: var(--error)"],
    ["border-themed", "border-color: var(--border)"],
    ["border-themed-accent", "border-color: var(--accent)"],
    ["hover:bg-themed-tertiary", "background-color: var(--bg-tertiary)"],
    ["hover:text-themed-primary", "color: var(--text-primary)"],
    ["focus:border-themed-accent", "border-color: var(--accent)"],
    ["bg-themed-accent/15", "color-mix(in oklab, var(--accent) 15%, transparent)"],
    ["stroke-themed-muted", "stroke: var(--text-muted)"],
    ["border-top-themed", "border-top: 1px solid var(--border)"],
  ])("%s gives %s", (cls, decl) => {
    const css = build([cls]);
    expect(ruleOf(css, cls)).toContain(decl);
  });

  it("keeps the background and text meanings of the same name apart", () => {
    const css = build(["bg-themed-primary", "text-themed-primary"]);
    expect(ruleOf(css, "bg-themed-primary")).not.toContain("--text-primary");
    expect(ruleOf(css, "text-themed-primary")).not.toContain("--bg-primary");
  });
});
