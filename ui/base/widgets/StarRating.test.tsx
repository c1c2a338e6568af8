import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StarRating } from "./StarRating";

afterEach(cleanup);

function stars(container: HTMLElement) {
  return Array.from(container.querySelectorAll<HTMLButtonElement>("[data-star]"));
}
const filled = (container: HTMLElement) => stars(container).filter((s) => s.dataset.filled === "true").length;

describe("StarRating", () => {
  it.each([
    [0, 0],
    [3, 3],
    [5, 5],
    [7, 5],
    [-1, 0],
  ])("shows a rating of %d as %d filled stars", (rating, shown) => {
    const { container } = render(<StarRating rating={rating} onChange={() => {}} />);
    expect(stars(container)).toHaveLength(5);
    expect(filled(container)).toBe(shown);
  });

  it.each([
    [3, 3, 0],
    [3, 5, 5],
    [3, 1, 1],
    [0, 1, 1],
    [7, 5, 0],
    [-1, 1, 1],
  ])("rating %d, click on star %d calls onChange(%d)", (rating, star, sent) => {
    const onChange = vi.fn();
    const { container } = render(<StarRating rating={rating} onChange={onChange} />);
    fireEvent.click(stars(container)[star - 1]);
    expect(onChange).toHaveBeenCalledExactlyOnceWith(sent);
  });

  it("previews the star under the pointer and ends the preview on leaving", () => {
    const { container } = render(<StarRating rating={1} onChange={() => {}} />);
    fireEvent.mouseEnter(stars(container)[3]);
    expect(filled(container)).toBe(4);
    fireEvent.mouseLeave(container.firstElementChild!);
    expect(filled(container)).toBe(1);
  });

  it("keeps clicks from the row underneath but lets double-clicks through", () => {
    const rowClick = vi.fn();
    const rowDouble = vi.fn();
    const { container } = render(
      <div onClick={rowClick} onDoubleClick={rowDouble}>
        <StarRating rating={2} onChange={() => {}} size="sm" />
      </div>,
    );
    fireEvent.click(stars(container)[0]);
    fireEvent.doubleClick(stars(container)[0]);
    expect(rowClick).not.toHaveBeenCalled();
    expect(rowDouble).toHaveBeenCalledOnce();
    expect(stars(container)[0].querySelector("svg")?.getAttribute("width")).toBe("14");
  });
});
