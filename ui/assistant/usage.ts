// The assistant's usage log: one record per model reply that reported token usage, kept across
// sessions and restarts in local storage.
import { create } from "zustand";
import { modelPrice } from "../base/models";
import { readStoredList } from "./storedList";

export const USAGE_KEY = "hv_cadenzo_usage";

export interface UsageRecord {
  timestamp: number;
  inputTokens: number;
  outputTokens: number;
  model: string;
}

export interface UsageTotals {
  inputTokens: number;
  outputTokens: number;
  cost: number;
  requests: number;
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function readLog(): UsageRecord[] {
  return readStoredList(USAGE_KEY).filter((r): r is UsageRecord => r !== null && typeof r === "object");
}

export function usageTotals(records: readonly UsageRecord[]): UsageTotals {
  const totals: UsageTotals = { inputTokens: 0, outputTokens: 0, cost: 0, requests: records.length };
  for (const r of records) {
    const inTok = num(r.inputTokens);
    const outTok = num(r.outputTokens);
    const price = modelPrice(r.model);
    totals.inputTokens += inTok;
    totals.outputTokens += outTok;
    totals.cost += (inTok / 1_000_000) * price.costPerMInput + (outTok / 1_000_000) * price.costPerMOutput;
  }
  return totals;
}

/** Local start of the period and of the one before it, in milliseconds since the epoch. */
export function periodBounds(period: string, now: Date = new Date()): { start: number; previousStart: number } {
  if (period === "week") {
    const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const daysBack = (midnight.getDay() + 6) % 7; // Monday 0 ... Sunday 6
    const start = new Date(midnight.getFullYear(), midnight.getMonth(), midnight.getDate() - daysBack).getTime();
    return { start, previousStart: start - 604_800_000 };
  }
  const start = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  const previousStart = new Date(now.getFullYear(), now.getMonth() - 1, 1).getTime();
  return { start, previousStart };
}

export function periodUsage(log: readonly UsageRecord[], period: string, now: Date = new Date()): UsageTotals {
  if (period === "all") return usageTotals(log);
  const { start } = periodBounds(period, now);
  return usageTotals(log.filter((r) => num(r.timestamp) >= start));
}

export function previousPeriodUsage(log: readonly UsageRecord[], period: string, now: Date = new Date()): UsageTotals {
  const { start, previousStart } = periodBounds(period, now);
  return usageTotals(log.filter((r) => num(r.timestamp) >= previousStart && num(r.timestamp) < start));
}

interface UsageState {
  log: UsageRecord[];
  recordUsage: (record: UsageRecord) => void;
  clearUsage: () => void;
}

export const useUsageStore = create<UsageState>((set, get) => ({
  log: readLog(),
  recordUsage: (record) => {
    const entry: UsageRecord = {
      timestamp: record.timestamp,
      inputTokens: record.inputTokens,
      outputTokens: record.outputTokens,
      model: record.model,
    };
    const log = [...get().log, entry];
    set({ log });
    try {
      localStorage.setItem(USAGE_KEY, JSON.stringify(log));
    } catch (e) {
      // A full local storage must never make the assistant's turn fail; the record stays in memory.
      console.error("Usage log write error:", e);
    }
  },
  clearUsage: () => {
    localStorage.removeItem(USAGE_KEY);
    set({ log: [] });
  },
}));
