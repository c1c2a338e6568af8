import { describe, expect, it } from "vitest";
import { formatAddedDate, formatBitRate, formatClock, formatCost, formatCount, formatDuration } from "./format";

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [1234, "1.2K"],
    [2000, "2.0K"],
    [999_949, "999.9K"],
    [1_000_000, "1.0M"],
    [1_500_000, "1.5M"],
    [12_345_678, "12.3M"],
  ])("%d → %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("formatCost", () => {
  it.each([
    [0, "$0.00"],
    [0.004, "$0.00"],
    [0.005, "$0.01"],
    [1.5, "$1.50"],
    [12.3, "$12.30"],
  ])("%d → %s", (cost, text) => {
    expect(formatCost(cost)).toBe(text);
  });
});

describe("formatClock and formatDuration", () => {
  it.each([
    [0, "0:00", "--:--"],
    [7, "0:07", "0:07"],
    [61, "1:01", "1:01"],
    [187.9, "3:07", "3:07"],
    [3600, "60:00", "60:00"],
    [3700, "61:40", "61:40"],
  ])("%d s → %s / %s", (secs, clock, duration) => {
    expect(formatClock(secs)).toBe(clock);
    expect(formatDuration(secs)).toBe(duration);
  });

  it.each([null, undefined])("an unknown length (%s) reads --:--", (secs) => {
    expect(formatDuration(secs)).toBe("--:--");
  });
});

describe("formatBitRate", () => {
  it.each<[number | null | undefined, string]>([
    [null, ""],
    [undefined, ""],
    [0, ""],
    [128, "128k"],
    [320, "320k"],
    [31_999, "31999k"],
    [32_000, "32k"],
    [128_000, "128k"],
    [127_600, "128k"],
    [320_400, "320k"],
  ])("%s → %j", (rate, text) => {
    expect(formatBitRate(rate)).toBe(text);
  });
});

describe("formatAddedDate", () => {
  it.each([null, undefined, "", "not a date", "2024-13-45"])("%s reads as nothing", (created) => {
    expect(formatAddedDate(created)).toBe("");
  });

  it("writes a date with the year, a short month name and the day", () => {
    const text = formatAddedDate("2024-03-05T10:00:00");
    expect(text).toMatch(/2024/);
    expect(text).toMatch(/\b5\b/);
    expect(text).toMatch(/Mar/);
  });
});
