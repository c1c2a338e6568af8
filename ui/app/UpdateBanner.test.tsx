import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge, type Handler } from "../testing/bridge";
import { UpdateBanner } from "./UpdateBanner";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function after(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

const offered: Record<string, Handler> = { "plugin:updater|check": () => ({ rid: 7, version: "0.5.0" }) };

describe("UpdateBanner", () => {
  it("checks once, 3 s after mounting, and offers the new version", async () => {
    const bridge = installBridge(offered);
    render(<UpdateBanner />);
    await after(2999);
    expect(bridge.calls).toEqual([]);
    await after(1);
    expect(screen.getByText("Halvo 0.5.0 is available.")).toBeTruthy();
    await after(60_000);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it.each<[string, Handler]>([
    ["nothing newer", () => null],
    ["an unreachable feed", () => {
      throw "error sending request";
    }],
  ])("shows nothing with %s", async (_name, check) => {
    installBridge({ "plugin:updater|check": check });
    const { container } = render(<UpdateBanner />);
    await after(3000);
    expect(container.textContent).toBe("");
  });

  it("makes no check when unmounted before the timer", async () => {
    const bridge = installBridge(offered);
    const { unmount } = render(<UpdateBanner />);
    unmount();
    await after(5000);
    expect(bridge.calls).toEqual([]);
  });

  it("installs, then restarts; a failure gives the button back", async () => {
    let fail = true;
    const bridge = installBridge({
      ...offered,
      "plugin:updater|download_and_install": () => {
        if (fail) throw "signature mismatch";
        return null;
      },
      "plugin:process|restart": () => null,
    });
    render(<UpdateBanner />);
    await after(3000);
    fireEvent.click(screen.getByText("Update & Restart"));
    expect((screen.getByText("Installing…") as HTMLButtonElement).disabled).toBe(true);
    await act(flush);
    expect(screen.getByText("Update & Restart")).toBeTruthy();
    expect(bridge.callsOf("plugin:process|restart")).toEqual([]);
    fail = false;
    fireEvent.click(screen.getByText("Update & Restart"));
    await act(flush);
    expect(bridge.callsOf("plugin:updater|download_and_install")).toHaveLength(2);
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("ignores further presses while installing; dismissing then lets the installation and restart go on", async () => {
    let finish: (v: unknown) => void = () => {};
    const bridge = installBridge({
      ...offered,
      "plugin:updater|download_and_install": () => new Promise((resolve) => (finish = resolve)),
      "plugin:process|restart": () => null,
    });
    const { container } = render(<UpdateBanner />);
    await after(3000);
    fireEvent.click(screen.getByText("Update & Restart"));
    fireEvent.click(screen.getByText("Installing…"));
    await act(flush);
    expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 7 }]);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(container.textContent).toBe("");
    await act(async () => {
      finish(null);
      await flush();
    });
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("dismiss hides the strip for good", async () => {
    installBridge(offered);
    const { container } = render(<UpdateBanner />);
    await after(3000);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await after(10_000);
    expect(container.textContent).toBe("");
  });
});
