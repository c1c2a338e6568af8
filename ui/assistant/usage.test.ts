import { beforeEach, describe, expect, it, vi } from "vitest";
import { periodBounds, periodUsage, previousPeriodUsage, usageTotals, type UsageRecord } from "./usage";

const rec = (model: string, inputTokens: number, outputTokens: number, timestamp = 0): UsageRecord => ({
  timestamp,
  inputTokens,
  outputTokens,
  model,
});

describe("usage totals and prices", () => {
  it.each([
    ["an empty log", [], 0, 0, 0, 0],
    ["the default model, 1500 in and 500 out", [rec("claude-haiku-4-5-20251001", 1500, 500)], 1, 1500, 500, 0.004],
    ["Sonnet, a million each way", [rec("claude-sonnet-4-6", 1e6, 1e6)], 1, 1e6, 1e6, 18],
    ["Opus, a million each way", [rec("claude-opus-4-6", 1e6, 1e6)], 1, 1e6, 1e6, 30],
    ["a model outside the table, priced as Sonnet", [rec("claude-retired", 1e6, 1e6)], 1, 1e6, 1e6, 18],
    [
      "a mixed log",
      [rec("claude-haiku-4-5-20251001", 2e6, 0), rec("claude-opus-4-6", 0, 2e5), rec("", 1e5, 1e5)],
      3,
      2.1e6,
      3e5,
      2 + 5 + 0.3 + 1.5,
    ],
  ])("%s", (_name, log, requests, inputTokens, outputTokens, cost) => {
    const t = usageTotals(log as UsageRecord[]);
    expect(t.requests).toBe(requests);
    expect(t.inputTokens).toBe(inputTokens);
    expect(t.outputTokens).toBe(outputTokens);
    expect(t.cost).toBeCloseTo(cost, 10);
  });
});

describe("period bounds", () => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

  it.each([
    ["a Wednesday afternoon", new Date(2026, 11, 16, 15, 30), local(2026, 12, 14)],
    ["a Monday morning", new Date(2026, 11, 14, 0, 5), local(2026, 12, 14)],
    ["a Sunday evening", new Date(2026, 11, 20, 23, 59), local(2026, 12, 14)],
    ["a Sunday across a month start", new Date(2026, 10, 1, 12), local(2026, 10, 26)],
  ])("week on %s starts on the Monday before", (_name, now, start) => {
    const b = periodBounds("week", now);
    expect(b.start).toBe(start);
    expect(b.previousStart).toBe(start - 604_800_000);
  });

  it.each([
    ["mid-December", new Date(2026, 11, 16, 15), local(2026, 12, 1), local(2026, 11, 1)],
    ["January", new Date(2027, 0, 3), local(2027, 1, 1), local(2026, 12, 1)],
  ])("month in %s", (_name, now, start, previousStart) => {
    expect(periodBounds("month", now)).toEqual({ start, previousStart });
  });

  it("counts each record in its own period only", () => {
    const now = new Date(2026, 11, 16, 12);
    const { start, previousStart } = periodBounds("month", now);
    const log = [
      rec("claude-haiku-4-5-20251001", 1, 0, previousStart - 1),
      rec("claude-haiku-4-5-20251001", 10, 0, previousStart),
      rec("claude-haiku-4-5-20251001", 100, 0, start - 1),
      rec("claude-haiku-4-5-20251001", 1000, 0, start),
    ];
    expect(periodUsage(log, "month", now).inputTokens).toBe(1000);
    expect(previousPeriodUsage(log, "month", now).inputTokens).toBe(110);
    expect(periodUsage(log, "all", now).inputTokens).toBe(1111);
  });
});

describe("usage store", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
    ["not a list", '{"a":1}'],
  ])("starts empty when the stored log is %s", async (_name, stored) => {
    if (stored !== null) localStorage.setItem("hv_cadenzo_usage", stored);
    const { useUsageStore } = await import("./usage");
    expect(useUsageStore.getState().log).toEqual([]);
  });

  it("appends records to the stored log and clears it", async () => {
    localStorage.setItem("hv_cadenzo_usage", JSON.stringify([rec("claude-sonnet-4-6", 5, 6, 7)]));
    const { useUsageStore } = await import("./usage");
    useUsageStore.getState().recordUsage(rec("claude-opus-4-6", 1, 2, 3));
    const stored = JSON.parse(localStorage.getItem("hv_cadenzo_usage")!);
    expect(stored).toEqual([rec("claude-sonnet-4-6", 5, 6, 7), rec("claude-opus-4-6", 1, 2, 3)]);
    expect(Object.keys(stored[1])).toEqual(["timestamp", "inputTokens", "outputTokens", "model"]);

    useUsageStore.getState().clearUsage();
    expect(useUsageStore.getState().log).toEqual([]);
    expect(localStorage.getItem("hv_cadenzo_usage")).toBeNull();
  });

  it("keeps recording in memory when local storage refuses the write", async () => {
    const { useUsageStore } = await import("./usage");
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => useUsageStore.getState().recordUsage(rec("claude-opus-4-6", 1, 2, 3))).not.toThrow();
    expect(useUsageStore.getState().log).toHaveLength(1);
    spy.mockRestore();
    err.mockRestore();
  });
});
