import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useListKeyboardNav, type ListKeyboardNavOptions } from "./useListKeyboardNav";

type Opts = Partial<ListKeyboardNavOptions> & { itemCount: number };

/** What the hook of the last list drawn answered in its last render. */
let api: ReturnType<typeof useListKeyboardNav>;

function List(props: Opts & { withScroll?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const nav = useListKeyboardNav({ onActivate: () => {}, ...props, scrollRef: props.withScroll ? ref : undefined });
  useLayoutEffect(() => {
    api = nav;
  });
  return (
    <div ref={ref} data-testid="list" onMouseMove={nav.handleMouseMove}>
      {Array.from({ length: props.itemCount }, (_, i) => (
        <div key={i} {...nav.getItemProps(i)} data-testid={`row-${i}`} />
      ))}
      <input data-testid="field" />
    </div>
  );
}

const key = (k: string, init: KeyboardEventInit = {}, target: Window | HTMLElement = window) =>
  act(() => {
    fireEvent.keyDown(target, { key: k, ...init });
  });

afterEach(cleanup);

describe("useListKeyboardNav", () => {
  it.each<[string, string[], number]>([
    ["j from no focus", ["j"], 0],
    ["j walks down and stops at the last row", ["j", "j", "j", "j", "j"], 2],
    ["k from no focus", ["k"], 0],
    ["k stops at the first row", ["j", "j", "k", "k", "k"], 0],
    ["J and K do nothing", ["J", "K"], -1],
  ])("%s (3 rows)", (_name, keys, focus) => {
    render(<List itemCount={3} />);
    keys.forEach((k) => key(k));
    expect(api.focusIndex).toBe(focus);
  });

  it("Enter activates the focused row, and only with a focus", () => {
    const onActivate = vi.fn();
    render(<List itemCount={3} onActivate={onActivate} />);
    key("Enter");
    expect(onActivate).not.toHaveBeenCalled();
    key("j");
    key("j");
    key("Enter");
    expect(onActivate).toHaveBeenCalledExactlyOnceWith(1);
  });

  it.each<[string, KeyboardEventInit, boolean, boolean]>([
    ["Ctrl", { ctrlKey: true }, false, true],
    ["Meta", { metaKey: true }, false, true],
    ["Alt", { altKey: true }, false, true],
    ["Shift", { shiftKey: true }, true, true],
    ["a text field", {}, true, false],
  ])("ignores keys with %s", (_name, init, moves, fromWindow) => {
    render(<List itemCount={3} />);
    const target = fromWindow ? window : (document.querySelector("[data-testid=field]") as HTMLElement);
    key("j", init, target);
    expect(api.focusIndex).toBe(moves && fromWindow ? 0 : -1);
  });

  it("ignores keys while disabled and reports focus changes", () => {
    const onFocusChange = vi.fn();
    const { rerender } = render(<List itemCount={3} enabled={false} onFocusChange={onFocusChange} />);
    key("j");
    expect(api.focusIndex).toBe(-1);
    rerender(<List itemCount={3} enabled onFocusChange={onFocusChange} />);
    key("j");
    key("j");
    expect(onFocusChange.mock.calls).toEqual([[0], [1]]);
  });

  it("Escape calls the list's own action, also without rows", () => {
    const onEscape = vi.fn();
    render(<List itemCount={0} onEscape={onEscape} />);
    key("Escape");
    key("j");
    expect(onEscape).toHaveBeenCalledOnce();
    expect(api.focusIndex).toBe(-1);
  });

  it("a changed row count drops the focus", () => {
    const { rerender } = render(<List itemCount={3} />);
    key("j");
    key("j");
    rerender(<List itemCount={6} />);
    expect(api.focusIndex).toBe(-1);
    key("j");
    expect(api.focusIndex).toBe(0);
  });

  it.each<[string, number[], number]>([
    ["rows appended keep the focus", [6, 9], 1],
    ["a removed row drops it", [2], -1],
    ["rows appended after a removal find no focus to keep", [2, 6], -1],
  ])("with keepFocusOnAppend, %s", (_name, counts, focus) => {
    const { rerender } = render(<List itemCount={3} keepFocusOnAppend />);
    key("j");
    key("j");
    for (const n of counts) rerender(<List itemCount={n} keepFocusOnAppend />);
    expect(api.focusIndex).toBe(focus);
  });

  it("the pointer moves the focus only after it moved over the list", () => {
    const { getByTestId } = render(<List itemCount={3} />);
    fireEvent.mouseEnter(getByTestId("row-2"));
    expect(api.focusIndex).toBe(2);
    key("k");
    expect(api.isKeyboardNav).toBe(true);
    fireEvent.mouseEnter(getByTestId("row-0"));
    expect(api.focusIndex).toBe(1);
    fireEvent.mouseMove(getByTestId("list"));
    fireEvent.mouseEnter(getByTestId("row-0"));
    expect(api.focusIndex).toBe(0);
    expect(getByTestId("row-0").getAttribute("data-focused")).toBe("true");
    expect(getByTestId("row-1").getAttribute("data-focused")).toBe("false");
  });

  it.each([
    ["a virtual list through scrollToIndex", false],
    ["a plain list through its container", true],
  ])("scrolls %s", (_name, withScroll) => {
    const scrollToIndex = vi.fn();
    const seen: string[] = [];
    const spy = vi.fn(function (this: HTMLElement) {
      seen.push(this.dataset.testid!);
    });
    Element.prototype.scrollIntoView = spy;
    render(<List itemCount={3} withScroll={withScroll} scrollToIndex={withScroll ? undefined : scrollToIndex} />);
    key("j");
    key("j");
    if (withScroll) expect(seen).toEqual(["row-0", "row-1"]);
    else expect(scrollToIndex.mock.calls).toEqual([[0], [1]]);
  });

  it("several lists each react to the same key", () => {
    let first!: ReturnType<typeof useListKeyboardNav>;
    function Two() {
      const nav = useListKeyboardNav({ itemCount: 2, onActivate: () => {} });
      useLayoutEffect(() => {
        first = nav;
      });
      return <List itemCount={4} />;
    }
    render(<Two />);
    key("j");
    key("j");
    key("j");
    expect(first.focusIndex).toBe(1);
    expect(api.focusIndex).toBe(2);
  });
});
