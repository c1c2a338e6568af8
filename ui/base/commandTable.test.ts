// The command client against the core's own command table: every command of the table is offered
// by exactly one function of `api`, which sends exactly the table's argument keys, in the table's
// order, taking its parameters in that order. The table comes from the core's build
// (build/command_table.json, written by the `command_table_json` step).
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { installBridge } from "../testing/bridge";
import { api } from "./api";

interface TableRow {
  name: string;
  args: string[];
}

const tablePath =
  process.env.HALVO_COMMAND_TABLE ?? resolve(__dirname, "../../build/command_table.json");

function readTable(): TableRow[] {
  if (!existsSync(tablePath)) {
    throw new Error(
      `The core's command table is missing at ${tablePath}: build the core first ` +
        "(cmake --build build), or point HALVO_COMMAND_TABLE at the file.",
    );
  }
  return JSON.parse(readFileSync(tablePath, "utf8")) as TableRow[];
}

interface Sent {
  fn: string;
  name: string;
  args: Record<string, unknown>;
}

// Calls every function of `api` with one marker value per parameter and records what it sends.
async function sentByApi(): Promise<Sent[]> {
  // Without handlers every call is refused; only what is sent matters here.
  const bridge = installBridge();
  const sent: Sent[] = [];
  for (const [fn, f] of Object.entries(api) as [string, (...a: unknown[]) => Promise<unknown>][]) {
    const before = bridge.calls.length;
    await f(...Array.from({ length: f.length }, (_, i) => `parameter ${i}`)).catch(() => null);
    const calls = bridge.calls.slice(before);
    expect(calls, `${fn} sends one command`).toHaveLength(1);
    sent.push({ fn, name: calls[0].cmd, args: calls[0].args });
  }
  return sent;
}

describe("api against the core's command table", () => {
  let table: TableRow[];
  let sent: Sent[];
  beforeAll(async () => {
    table = readTable();
    sent = await sentByApi();
  });

  it("offers every command of the table, and nothing else", () => {
    const offered = sent.map((s) => s.name).sort();
    expect(offered).toEqual(table.map((row) => row.name).sort());
  });

  it("sends each command's argument keys in the table's order, parameters in that order", () => {
    const rows = new Map(table.map((row) => [row.name, row.args]));
    for (const s of sent) {
      const keys = rows.get(s.name) ?? [];
      expect(Object.keys(s.args), `${s.fn} -> ${s.name}`).toEqual(keys);
      expect(Object.values(s.args), `${s.fn} -> ${s.name}`).toEqual(
        keys.map((_, i) => `parameter ${i}`),
      );
    }
  });
});
