import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ColorDot } from "./ColorDot";
import { dotColorClass, pillColorClass, tagColors } from "./tagColors";
import { TagPill } from "./TagPill";
import { pillsThatFit, TagPills } from "./TagPills";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("colours", () => {
  it("lists the nine keys in menu order with their labels", () => {
    expect(tagColors.map((c) => `${c.key}:${c.label}`)).toEqual([
      "default:Default", "red:Red", "orange:Orange", "yellow:Yellow", "green:Green",
      "blue:Blue", "purple:Purple", "pink:Pink", "teal:Teal",
    ]);
  });

  it.each([
    ["red", "red"],
    ["teal", "teal"],
    ["default", "default"],
    [null, "default"],
    [undefined, "default"],
    ["", "default"],
    ["Red", "default"],
    ["red x", "default"],
  ])("%s is drawn as %s", (key, shown) => {
    expect(pillColorClass(key)).toBe(`pill-color-${shown}`);
    expect(dotColorClass(key)).toBe(`tag-dot-${shown}`);
    render(<ColorDot color={key} />);
    expect(document.body.firstElementChild!.firstElementChild!.className).toContain(`tag-dot-${shown}`);
  });
});

describe("TagPill", () => {
  it("a click on the pill or its × stays with the pill: the row under it hears nothing", () => {
    const row = { click: vi.fn(), dbl: vi.fn() };
    const onClick = vi.fn();
    const onRemove = vi.fn();
    render(
      <div onClick={row.click} onDoubleClick={row.dbl}>
        <TagPill name="Road Trip" trackId="t1" colorClass="pill-color-green" onClick={onClick} onRemove={onRemove} />
      </div>,
    );
    const pill = screen.getByTitle("Road Trip");
    fireEvent.click(pill);
    fireEvent.doubleClick(pill);
    fireEvent.click(screen.getByRole("button", { name: "Remove tag Road Trip" }));
    expect(onClick).toHaveBeenCalledWith("Road Trip");
    expect(onRemove).toHaveBeenCalledWith("t1", "Road Trip");
    expect(row.click).not.toHaveBeenCalled();
    expect(row.dbl).not.toHaveBeenCalled();
    expect(pill.className).toContain("pill-color-green");
  });

  it("without handlers it is a plain label in the default colours", () => {
    render(<TagPill name="Chill" trackId="t1" />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByTitle("Chill").className).toContain("pill-color-default");
  });

  it.each([
    [0, 0, ""],
    [6, 6, ""],
    [7, 6, "+1"],
    [8, 6, "+2"],
  ])("%d tags show %d pills and '%s'", (count, pills, more) => {
    const tags = Array.from({ length: count }, (_, i) => ({ name: `tag${i}`, color: "default" }));
    const { container } = render(<TagPills trackId="t1" tags={tags} lines={2} className="" />);
    expect(container.querySelectorAll("[data-tag-pill]")).toHaveLength(pills);
    expect(container.textContent!.replace(/tag\d/g, "")).toBe(more);
  });
});

describe("tags in a cell", () => {
  // A track row's tag cell: 160 px, two lines, 3 px apart; the count is 12 px wide.
  const cell = { width: 160, lines: 2, gap: 3 };
  it.each<[string, number[], number, number]>([
    ["short pills on one line", [30, 30, 30], 3, 3],
    ["a pill that ends exactly at the edge", [80, 77], 2, 2],
    ["a third wide pill has no line left: counted", [90, 90, 90], 3, 2],
    ["six on a line and the count of two more", [20, 20, 20, 20, 20, 20], 8, 6],
    ["the count needs the room of the last pill", [80, 75, 80, 75, 80], 5, 3],
  ])("%s", (_, widths, total, shown) => {
    expect(pillsThatFit(widths, total, cell, 12)).toBe(shown);
  });

  it("on one line, a pill too wide for the count beside it leaves only the count", () => {
    expect(pillsThatFit([150], 2, { width: 155, lines: 1, gap: 3 }, 12)).toBe(0);
  });

  it("shows whole pills and counts the ones that would be cut off", () => {
    // Pills 10 px a letter in a cell 100 px wide of one line; the count is 14 px.
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(100);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const name = this.dataset.tagPill;
      const width = name !== undefined ? name.length * 10 : this.dataset.tagMore !== undefined ? 14 : 0;
      return { width, height: 14, left: 0, top: 0, right: width, bottom: 14, x: 0, y: 0, toJSON: () => ({}) };
    });
    const tags = ["Focus", "Late", "Rainy day", "Gym"].map((name) => ({ name, color: "default" }));
    const { container } = render(<TagPills trackId="t1" tags={tags} lines={1} className="" />);
    // 50 + 40 fill 90 of the 100 px, and the count would not fit beside them.
    expect([...container.querySelectorAll<HTMLElement>("[data-tag-pill]")].map((p) => p.dataset.tagPill)).toEqual(["Focus"]);
    expect(container.querySelector("[data-tag-more]")!.textContent).toBe("+3");
  });
});
