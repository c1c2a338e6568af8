import { describe, expect, it } from "vitest";
import { formatChange, formatCount, formatListeningTime, labelLines, toCents } from "./statsFormat";

describe("statistics formats", () => {
  it.each([
    [0, "0"],
    // The locale's digit grouping: 9,999 in English.
    [9_999, (9_999).toLocaleString()],
    [10_000, "10.0K"],
    [12_345, "12.3K"],
    [1_000_000, "1.0M"],
    [1_234_567, "1.2M"],
  ])("count %d reads %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it.each([
    [0, "0m"],
    [45, "0m"],
    [59, "0m"],
    [3_599, "59m"],
    [3_660, "1h 1m"],
    [86_399, "23h 59m"],
    [86_400, "1d 0h"],
    [200_000, "2d 7h"],
  ])("%d seconds of listening read %s", (secs, text) => {
    expect(formatListeningTime(secs)).toBe(text);
  });

  it.each([
    ["nothing in either period", 0, 0, null],
    ["12 plays after an empty period", 12, 0, { text: "+12", positive: true }],
    ["an hour after no listening", 3600, 0, { text: "+3600", positive: true }],
    ["the same count", 7, 7, { text: "+0%", positive: true }],
    ["half of the period before", 5, 10, { text: "-50%", positive: false }],
    ["nothing after 4 plays", 0, 4, { text: "-100%", positive: false }],
    ["a third more", 4, 3, { text: "+33%", positive: true }],
  ])("%s", (_name, current, previous, change) => {
    expect(formatChange(current, previous)).toEqual(change);
  });

  it.each([
    [0, 0],
    [0.004, 0],
    [0.005, 1],
    [0.125, 13],
    [1.5, 150],
  ])("$%d is %d whole cents", (dollars, cents) => {
    expect(toCents(dollars)).toBe(cents);
  });
});

describe("genre names beside the genre map", () => {
  it.each([
    ["a short name stays whole", "Folk", ["Folk"]],
    ["a name as long as a line stays whole", "Electronica", ["Electronica"]],
    ["words go on one line while they fit", "Hip Hop", ["Hip Hop"]],
    ["words break at blanks", "Progressive Rock", ["Progressive", "Rock"]],
    ["a word longer than a line is cut with an ellipsis", "Singer-Songwriter", ["Singer-Son…"]],
    ["blanks around and between words count once", "  Dark   Ambient ", ["Dark", "Ambient"]],
  ])("%s", (_name, text, lines) => {
    expect(labelLines(text, 11)).toEqual(lines);
  });
});
