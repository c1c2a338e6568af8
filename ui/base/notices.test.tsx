import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFrameStores } from "../testing/stores";
import { MAX_NOTICES, NOTICE_MS, reportFailure, useNoticeStore } from "./notices";
import { Notices } from "./widgets/Notices";

const shown = () => screen.queryAllByTestId("notice").map((n) => n.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  resetFrameStores();
  render(<Notices />);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("notices", () => {
  it("shows what failed with the reason in a live region, and goes away by itself", () => {
    act(() => reportFailure("Could not play", "HTTP error: connection refused"));
    expect(shown()).toEqual(["Could not play: HTTP error: connection refused"]);
    expect(screen.getByRole("status").contains(screen.getByTestId("notice"))).toBe(true);
    act(() => vi.advanceTimersByTime(NOTICE_MS - 1));
    expect(shown()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual([]);
  });

  it("shows a repeated message once, for its full time from the last repeat", () => {
    act(() => reportFailure("Could not play", "Not connected"));
    act(() => vi.advanceTimersByTime(NOTICE_MS - 100));
    act(() => reportFailure("Could not play", "Not connected"));
    expect(shown()).toEqual(["Could not play: Not connected"]);
    act(() => vi.advanceTimersByTime(NOTICE_MS - 1));
    expect(shown()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual([]);
  });

  it("keeps a lasting message until it is dismissed, without a second copy of it", () => {
    let lasting = 0;
    act(() => {
      lasting = useNoticeStore.getState().show("Could not play the next track: down", true);
    });
    act(() => vi.advanceTimersByTime(NOTICE_MS * 10));
    act(() => reportFailure("Could not play the next track", "down"));
    act(() => vi.advanceTimersByTime(NOTICE_MS * 10));
    expect(shown()).toEqual(["Could not play the next track: down"]);
    act(() => useNoticeStore.getState().dismiss(lasting));
    expect(shown()).toEqual([]);
  });

  it("past the limit, passing messages give way before a lasting one", () => {
    act(() => useNoticeStore.getState().show("Lasting", true));
    const texts = Array.from({ length: MAX_NOTICES }, (_, i) => `Failure ${i}`);
    act(() => texts.forEach((t) => useNoticeStore.getState().show(t)));
    expect(shown()).toEqual(["Lasting", ...texts.slice(-(MAX_NOTICES - 1))]);
  });

  it("keeps the newest few, and a dropped one's timer does not take a later one", () => {
    const texts = Array.from({ length: MAX_NOTICES + 2 }, (_, i) => `Failure ${i}`);
    act(() => texts.forEach((t) => useNoticeStore.getState().show(t)));
    expect(shown()).toEqual(texts.slice(-MAX_NOTICES));
    act(() => vi.advanceTimersByTime(NOTICE_MS - 1));
    act(() => useNoticeStore.getState().show("Later"));
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual(["Later"]);
  });
});
