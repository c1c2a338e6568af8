// A light three-dimensional tilt that follows the pointer over a card, with a shine and a parallax
// shift of the text. It eases towards the pointer while over the card and back to rest after it
// leaves, writing the styles straight to the elements once per animation frame: no React render.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";

export interface TiltOptions {
  /** Degrees at the card's edge. */
  maxTilt?: number;
  perspective?: number;
  scale?: number;
  shineBrightness?: number;
  /** Pixels the text moves against the pointer at the card's edge. */
  parallaxFactor?: number;
  /** Share of the remaining distance covered per frame while the pointer is over the card. */
  lerpSpeed?: number;
  /** The same on the way back to rest. */
  returnSpeed?: number;
}

export interface TiltState {
  rx: number;
  ry: number;
  scale: number;
  shineX: number;
  shineY: number;
  shineOpacity: number;
  px: number;
  py: number;
}

export const TILT_DEFAULTS: Required<TiltOptions> = {
  maxTilt: 6,
  perspective: 800,
  scale: 1.02,
  shineBrightness: 0.18,
  parallaxFactor: 2,
  lerpSpeed: 0.08,
  returnSpeed: 0.06,
};

export const TILT_REST: Readonly<TiltState> = { rx: 0, ry: 0, scale: 1, shineX: 50, shineY: 50, shineOpacity: 0, px: 0, py: 0 };

const KEYS = Object.keys(TILT_REST) as (keyof TiltState)[];

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Where the card leans for a pointer at (x, y) over the box. */
export function tiltTarget(box: Box, x: number, y: number, o: Required<TiltOptions>): TiltState {
  const cx = (x - box.left - box.width / 2) / (box.width / 2);
  const cy = (y - box.top - box.height / 2) / (box.height / 2);
  return {
    rx: -cy * o.maxTilt,
    ry: cx * o.maxTilt,
    scale: o.scale,
    shineX: ((x - box.left) / box.width) * 100,
    shineY: ((y - box.top) / box.height) * 100,
    shineOpacity: o.shineBrightness,
    px: -cx * o.parallaxFactor,
    py: -cy * o.parallaxFactor,
  };
}

/** One frame's move of every value by the given share of its distance to the goal. */
export function stepTilt(current: TiltState, goal: TiltState, speed: number): TiltState {
  const next = { ...current };
  for (const k of KEYS) next[k] = current[k] + (goal[k] - current[k]) * speed;
  return next;
}

/** Close enough to rest to snap there; the shine's position does not count. */
export function nearRest(s: TiltState): boolean {
  return (
    Math.abs(s.rx) < 0.01 &&
    Math.abs(s.ry) < 0.01 &&
    Math.abs(s.scale - 1) < 0.0001 &&
    s.shineOpacity < 0.005 &&
    Math.abs(s.px) < 0.01 &&
    Math.abs(s.py) < 0.01
  );
}

export function useTilt(options: TiltOptions = {}) {
  const cardRef = useRef<HTMLDivElement>(null);
  const shineRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLDivElement>(null);
  // The frames and the pointer read the newest options.
  const opts = useRef({ ...TILT_DEFAULTS, ...options });
  useEffect(() => {
    opts.current = { ...TILT_DEFAULTS, ...options };
  });

  const tilt = useRef({
    target: { ...TILT_REST },
    current: { ...TILT_REST },
    hovering: false,
    animating: false,
    frame: 0,
    attached: null as HTMLElement | null,
    onMove: null as ((e: MouseEvent) => void) | null,
    onLeave: null as (() => void) | null,
  });

  const apply = useCallback(() => {
    const { current: s } = tilt.current;
    const card = cardRef.current;
    if (card) {
      card.style.transform =
        `perspective(${opts.current.perspective}px) rotateX(${s.rx}deg) rotateY(${s.ry}deg) ` +
        `scale3d(${s.scale},${s.scale},${s.scale})`;
    }
    const shine = shineRef.current;
    if (shine) {
      shine.style.background =
        `radial-gradient(ellipse at ${s.shineX}% ${s.shineY}%, ` +
        `rgba(255,255,255,${s.shineOpacity}) 0%, transparent 70%)`;
    }
    const text = textRef.current;
    if (text) text.style.transform = `translate3d(${s.px}px, ${s.py}px, 0)`;
  }, []);

  const start = useCallback(() => {
    const t = tilt.current;
    if (t.animating) return;
    t.animating = true;
    const frame = () => {
      const speed = t.hovering ? opts.current.lerpSpeed : opts.current.returnSpeed;
      t.current = stepTilt(t.current, t.hovering ? t.target : TILT_REST, speed);
      if (!t.hovering && nearRest(t.current)) {
        t.current = { ...TILT_REST };
        apply();
        t.animating = false;
        t.frame = 0;
        return;
      }
      apply();
      t.frame = requestAnimationFrame(frame);
    };
    t.frame = requestAnimationFrame(frame);
  }, [apply]);

  const onMouseEnter = useCallback(
    (e: ReactMouseEvent) => {
      const t = tilt.current;
      const card = cardRef.current;
      if (!card || t.attached) return;
      const onMove = (ev: MouseEvent) => {
        t.target = tiltTarget(card.getBoundingClientRect(), ev.clientX, ev.clientY, opts.current);
        t.hovering = true;
        start();
      };
      const onLeave = () => {
        t.hovering = false;
        start();
      };
      card.addEventListener("mousemove", onMove);
      card.addEventListener("mouseleave", onLeave);
      t.attached = card;
      t.onMove = onMove;
      t.onLeave = onLeave;
      onMove(e.nativeEvent);
    },
    [start],
  );

  useEffect(() => {
    const t = tilt.current;
    return () => {
      if (t.attached && t.onMove && t.onLeave) {
        t.attached.removeEventListener("mousemove", t.onMove);
        t.attached.removeEventListener("mouseleave", t.onLeave);
      }
      t.attached = null;
      if (t.frame) cancelAnimationFrame(t.frame);
      t.frame = 0;
      t.animating = false;
    };
  }, []);

  return { cardRef, shineRef, textRef, onMouseEnter };
}
