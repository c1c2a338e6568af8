// @vitest-environment node
// The page is built in floors: each folder imports only from folders on lower floors, so no
// arrow points back up and no two folders lean on each other. main.tsx and the files beside it
// stand on top; testing/ holds the tests' stand-ins and is for test files only.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const FLOORS: Readonly<Record<string, number>> = {
  // The command client, records, formatting, icons, keys, themes, secrets, the navigation and
  // settings stores, the widgets and the shared list pieces.
  base: 0,
  player: 1,
  tags: 1,
  palette: 2,
  library: 3,
  playlists: 4,
  assistant: 4,
  stats: 5,
  settings: 5,
  // The frame: the registry of views, the sidebar, the shortcuts.
  app: 6,
};

const ENTRY = ".";
const TEST_SUPPORT = "testing";

const isTest = (file: string) => /\.test\.tsx?$/.test(file);
const folderOf = (file: string) => (file.includes("/") ? file.slice(0, file.indexOf("/")) : ENTRY);

/** The relative module paths a file names: imports, re-exports, dynamic imports and mocks. */
function importsOf(source: string): string[] {
  const named = ts.preProcessFile(source, true, true).importedFiles.map((f) => f.fileName);
  const mocked = [...source.matchAll(/vi\.(?:do)?[mM]ock\(\s*["']([^"']+)["']/g)].map((m) => m[1]);
  return [...named, ...mocked].filter((s) => s.startsWith("."));
}

/** What is wrong with the imports of one file (its path relative to ui/), one line each. */
function floorFaults(file: string, source: string): string[] {
  const from = folderOf(file);
  const faults: string[] = [];
  for (const target of importsOf(source)) {
    const to = folderOf(posix.normalize(posix.join(posix.dirname(file), target)));
    const say = (why: string) => faults.push(`${file} imports "${target}": ${why}`);
    if (to === from || from === ENTRY || from === TEST_SUPPORT) continue;
    if (to === TEST_SUPPORT) {
      if (!isTest(file)) say("testing/ is for test files only");
    } else if (to === ENTRY) {
      say("the entry is imported by nothing");
    } else if (!(from in FLOORS)) {
      say(`${from}/ has no floor`);
    } else if (!(to in FLOORS)) {
      say(`${to}/ has no floor`);
    } else if (FLOORS[to] > FLOORS[from]) {
      say(`${to}/ (floor ${FLOORS[to]}) stands above ${from}/ (floor ${FLOORS[from]})`);
    } else if (FLOORS[to] === FLOORS[from]) {
      say(`${to}/ and ${from}/ share floor ${FLOORS[from]}, and neither may lean on the other`);
    }
  }
  return faults;
}

function pageFiles(dir: string, root = dir): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name === "node_modules" || e.name === "dist") return [];
    const path = join(dir, e.name);
    if (e.isDirectory()) return pageFiles(path, root);
    return /\.tsx?$/.test(e.name) ? [relative(root, path).split("\\").join("/")] : [];
  });
}

describe("floors", () => {
  it.each<[string, string, string, string | null]>([
    ["a lower floor", "library/TrackList.tsx", `import { api } from "../base/api";`, null],
    ["its own folder", "library/TrackList.tsx", `import { TrackRow } from "./TrackRow";`, null],
    ["a package", "library/TrackList.tsx", `import { useState } from "react";`, null],
    ["a higher floor", "library/TrackList.tsx", `import { GO_KEYS } from "../app/views";`, "app/ (floor 6) stands above library/ (floor 3)"],
    ["a type from a higher floor", "base/navStore.ts", `import type { ViewEntry } from "../app/views";`, "stands above base/"],
    ["a re-export from a higher floor", "tags/index.ts", `export { TrackList } from "../library/TrackList";`, "stands above tags/"],
    ["a dynamic import from a higher floor", "player/PlayerBar.tsx", `const m = import("../stats/StatsView");`, "stands above player/"],
    ["a mock of a higher floor", "library/x.test.tsx", `vi.mock("../app/App", () => ({}));`, "stands above library/"],
    ["a folder on the same floor", "player/PlayerBar.tsx", `import { TagPill } from "../tags/TagPill";`, "tags/ and player/ share floor 1"],
    ["the test stand-ins from a test", "base/api.test.ts", `import { installBridge } from "../testing/bridge";`, null],
    ["the test stand-ins from the page", "base/api.ts", `import { installBridge } from "../testing/bridge";`, "testing/ is for test files only"],
    ["the entry", "app/App.tsx", `import "../main";`, "the entry is imported by nothing"],
    ["a folder without a floor", "extras/x.ts", `import { api } from "../base/api";`, "extras/ has no floor"],
    ["from the entry", "main.tsx", `import { App } from "./app/App";`, null],
  ])("%s", (_name, file, source, fault) => {
    const faults = floorFaults(file, source);
    if (fault === null) expect(faults).toEqual([]);
    else {
      expect(faults).toHaveLength(1);
      expect(faults[0]).toContain(`${file} imports "`);
      expect(faults[0]).toContain(fault);
    }
  });

  it("every file of the page imports only from lower floors", () => {
    const root = __dirname;
    const files = pageFiles(root);
    expect(files).toContain("app/App.tsx");
    expect(files.flatMap((f) => floorFaults(f, readFileSync(join(root, f), "utf8")))).toEqual([]);
  });
});
