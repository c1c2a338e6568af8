import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nearRest, TILT_DEFAULTS, TILT_REST, tiltTarget, useTilt } from "./useTilt";

const box = { left: 100, top: 50, width: 200, height: 300 };

describe("tilt target", () => {
  it.each([
    ["the top edge's middle", 200, 50, { rx: 6, ry: 0, shineX: 50, shineY: 0, px: -0, py: 2 }],
    ["the right edge's middle", 300, 200, { rx: -0, ry: 6, shineX: 100, shineY: 50, px: -2, py: -0 }],
    ["the bottom left corner", 100, 350, { rx: -6, ry: -6, shineX: 0, shineY: 100, px: 2, py: -2 }],
    ["the centre", 200, 200, { rx: -0, ry: 0, shineX: 50, shineY: 50, px: -0, py: -0 }],
  ])("at %s", (_name, x, y, expected) => {
    const t = tiltTarget(box, x, y, TILT_DEFAULTS);
    expect(t).toEqual({ ...expected, scale: 1.02, shineOpacity: 0.18 });
  });

  it.each([
    ["rest", TILT_REST, true],
    ["rest with the shine elsewhere", { ...TILT_REST, shineX: 90, shineY: 3 }, true],
    ["a hundredth of a degree left", { ...TILT_REST, rx: 0.01 }, false],
    ["a scale a little above 1", { ...TILT_REST, scale: 1.0002 }, false],
    ["a faint shine", { ...TILT_REST, shineOpacity: 0.004 }, true],
    ["a visible shine", { ...TILT_REST, shineOpacity: 0.005 }, false],
    ["text still off by a hundredth", { ...TILT_REST, py: -0.01 }, false],
  ])("near rest: %s", (_name, state, near) => {
    expect(nearRest(state)).toBe(near);
  });
});

function Card() {
  const { cardRef, shineRef, textRef, onMouseEnter } = useTilt();
  return (
    <div ref={cardRef} data-testid="card" onMouseEnter={onMouseEnter}>
      <div ref={shineRef} data-testid="shine" />
      <div ref={textRef} data-testid="text" />
    </div>
  );
}

describe("tilt animation", () => {
  let frames: Map<number, FrameRequestCallback>;
  let nextId: number;

  /** Runs the frames requested so far; answers whether any was pending. */
  const tick = () => {
    const pending = [...frames.values()];
    frames.clear();
    for (const f of pending) f(0);
    return pending.length > 0;
  };

  beforeEach(() => {
    frames = new Map();
    nextId = 1;
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => {
      frames.set(nextId, f);
      return nextId++;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  function mount() {
    const view = render(<Card />);
    const card = view.getByTestId("card");
    card.getBoundingClientRect = () => ({ ...box, right: 300, bottom: 350, x: 100, y: 50, toJSON: () => "" });
    return { view, card, shine: view.getByTestId("shine"), text: view.getByTestId("text") };
  }

  const rotation = (card: HTMLElement) => {
    const m = /rotateX\((-?[\d.e-]+)deg\) rotateY\((-?[\d.e-]+)deg\)/.exec(card.style.transform)!;
    return [Number(m[1]), Number(m[2])];
  };

  it("eases towards the pointer, back at 6% per frame after it leaves, then snaps to rest and stops", () => {
    const { card, shine, text } = mount();
    fireEvent.mouseEnter(card, { clientX: 200, clientY: 50 });
    tick();
    expect(rotation(card)[0]).toBeCloseTo(6 * 0.08);
    expect(card.style.transform).toMatch(/^perspective\(800px\) /);
    expect(shine.style.background).toContain("radial-gradient");
    for (let i = 0; i < 200; i++) tick();
    expect(rotation(card)[0]).toBeCloseTo(6, 3);
    expect(text.style.transform).toMatch(/translate3d\(-?0(\.\d+)?px, 2px, 0(px)?\)|translate3d\(.*1\.99\d*px/);

    fireEvent.mouseLeave(card);
    const before = rotation(card)[0];
    tick();
    expect(rotation(card)[0]).toBeCloseTo(before * 0.94);

    let frameCount = 1;
    while (tick()) frameCount++;
    expect(frameCount).toBeLessThan(200);
    expect(card.style.transform).toBe("perspective(800px) rotateX(0deg) rotateY(0deg) scale3d(1,1,1)");
    expect(text.style.transform).toBe("translate3d(0px, 0px, 0)");
    expect(frames.size).toBe(0);
  });

  it("follows later moves without a second entry and cancels its frame when the card goes", () => {
    const { view, card } = mount();
    fireEvent.mouseEnter(card, { clientX: 200, clientY: 200 });
    fireEvent.mouseMove(card, { clientX: 300, clientY: 200 });
    for (let i = 0; i < 200; i++) tick();
    expect(rotation(card)[1]).toBeCloseTo(6, 3);
    fireEvent.mouseLeave(card);
    // Coming back in, the card follows the pointer's moves through the listeners it kept.
    fireEvent.mouseEnter(card, { clientX: 100, clientY: 200 });
    fireEvent.mouseMove(card, { clientX: 100, clientY: 200 });
    for (let i = 0; i < 200; i++) tick();
    expect(rotation(card)[1]).toBeCloseTo(-6, 3);
    expect(frames.size).toBe(1);
    view.unmount();
    expect(frames.size).toBe(0);
  });
});
