import { describe, expect, it } from "vitest";
import { parseJson } from "./json";

const objects = (levels: number) => '{"a":'.repeat(levels) + "1" + "}".repeat(levels);

describe("parseJson", () => {
  it.each([
    ["objects at the bound", objects(256)],
    ["brackets inside a string", `["${"[".repeat(1000)}"]`],
    ["brackets after an escaped quote", `["\\"${"{".repeat(1000)}"]`],
  ])("reads %s", (_name, text) => {
    expect(() => parseJson(text)).not.toThrow();
  });

  it.each([
    ["objects past the bound", objects(257)],
    ["an array around objects at the bound", `[${objects(256)}]`],
  ])("refuses %s", (_name, text) => {
    expect(() => parseJson(text)).toThrow("JSON nested too deeply (more than 256 levels)");
  });
});
