import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge } from "../testing/bridge";
import { App } from "./App";
import { resetAutoSignInForTests } from "../settings/autoSignIn";
import { resetFrameStores } from "../testing/stores";
import { useNavStore } from "../base/navStore";
import { PASSWORD_SECRET, resetSecretMigrationForTests } from "../base/secrets";
import { useSessionStore } from "../settings/sessionStore";

// A fault injected into the Genres view while the flag is set.
const faults = vi.hoisted(() => ({ genres: false }));
vi.mock("../library/GenresView", async (importOriginal) => {
  const real = await importOriginal<typeof import("../library/GenresView")>();
  return {
    GenresView: () => {
      if (faults.genres) throw new Error("injected fault");
      return <real.GenresView />;
    },
  };
});

function renderApp() {
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

function saveSignIn(url: string, username: string, password: string | null, bridge: ReturnType<typeof installBridge>) {
  localStorage.setItem("hv_server_url", url);
  localStorage.setItem("hv_username", username);
  if (password !== null) bridge.secrets.set(PASSWORD_SECRET, password);
}

beforeEach(() => {
  localStorage.clear();
  resetFrameStores();
  resetAutoSignInForTests();
  resetSecretMigrationForTests();
});

afterEach(() => {
  cleanup();
  faults.genres = false;
  vi.useRealTimers();
});

describe("automatic sign-in", () => {
  it("calls connect exactly once under strict mode and shows the signed-in frame", async () => {
    const bridge = installBridge({ connect: () => null });
    saveSignIn("http://music.local", "ann", "pw", bridge);
    renderApp();
    await act(flush);
    expect(bridge.callsOf("connect")).toEqual([{ url: "http://music.local", username: "ann", password: "pw" }]);
    expect(useNavStore.getState().view).toBe("albums");
    expect(screen.getByText("Halvo")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Go back" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("player-bar")).toBeTruthy();
  });

  it.each([
    ["no address", "", "ann", "pw"],
    ["no user name", "http://music.local", "", "pw"],
    ["an empty password", "http://music.local", "ann", ""],
    ["no saved password", "http://music.local", "ann", null],
  ])("makes no call with %s", async (_name, url, user, pw) => {
    const bridge = installBridge({ connect: () => null });
    saveSignIn(url, user, pw, bridge);
    renderApp();
    await act(flush);
    expect(bridge.callsOf("connect")).toEqual([]);
    expect(screen.getByText("Connect to Navidrome")).toBeTruthy();
    expect(screen.queryByTestId("player-bar")).toBeNull();
  });

  it("shows what the sign-in found until it is dismissed, and a later clean sign-in clears it", async () => {
    const text = "The library file was damaged; it was set aside as /d/library.damaged-20260101-101010.db and is being rebuilt from the server.";
    let answer: string | null = text;
    const bridge = installBridge({ connect: () => answer });
    saveSignIn("http://music.local", "ann", "pw", bridge);
    renderApp();
    await act(flush);
    expect(useNavStore.getState().view).toBe("albums");
    expect(screen.getByTestId("sign-in-notice").textContent).toContain(text);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(text)).toBeNull();

    await act(() => useSessionStore.getState().connect("http://music.local", "ann", "pw"));
    expect(screen.getByText(text)).toBeTruthy();
    answer = null;
    await act(() => useSessionStore.getState().connect("http://music.local", "ann", "pw"));
    expect(screen.queryByText(text)).toBeNull();
  });

  it("makes no second call when the form signed in first", async () => {
    let release!: (v: string) => void;
    const bridge = installBridge({
      connect: () => null,
      "plugin:secrets|read": () => new Promise<string>((r) => (release = r)),
    });
    saveSignIn("http://music.local", "ann", null, bridge);
    renderApp();
    await act(flush);
    await act(() => useSessionStore.getState().connect("http://music.local", "ann", "typed"));
    await act(async () => {
      release("pw");
      await flush();
    });
    expect(bridge.callsOf("connect")).toHaveLength(1);
  });
});

describe("frame", () => {
  async function signedIn() {
    const bridge = installBridge({ connect: () => null });
    renderApp();
    await act(() => useSessionStore.getState().connect("http://music.local", "ann", "pw"));
    return bridge;
  }

  it.each([
    ["artists", "Artists"],
    ["artist-detail", "Artists"],
    ["genre-detail", "Genres"],
    ["queue", "Queue"],
    ["settings", "Settings"],
    ["album-detail", null],
  ])("on %s highlights %s", async (view, label) => {
    await signedIn();
    act(() => useNavStore.setState({ view: view as never }));
    const active = Array.from(document.querySelectorAll('aside .nav-item[data-active="true"]')).map((b) => b.textContent);
    expect(active).toEqual(label ? [label] : []);
  });

  it("shows the hint on the artists view and the artist list everywhere but settings", async () => {
    await signedIn();
    act(() => useNavStore.getState().setView("artists"));
    expect(screen.getByText("Select an artist from the sidebar")).toBeTruthy();
    expect(screen.getByTestId("artists-sidebar")).toBeTruthy();
    act(() => useNavStore.getState().setView("settings"));
    expect(screen.queryByTestId("artists-sidebar")).toBeNull();
  });

  it("selecting the current view again enables Go back", async () => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Albums" }));
    const back = screen.getByRole("button", { name: "Go back" }) as HTMLButtonElement;
    expect(back.disabled).toBe(false);
    fireEvent.click(back);
    expect(useNavStore.getState().view).toBe("albums");
    expect(back.disabled).toBe(true);
  });

  it("shows the go-mode letters while go-mode is armed", async () => {
    vi.useFakeTimers();
    await signedIn();
    const caps = () =>
      Array.from(document.querySelectorAll("aside .nav-item")).map((b) => b.querySelector("span:last-child")?.textContent);
    act(() => {
      fireEvent.keyDown(window, { key: "g", code: "KeyG" });
    });
    expect(caps()).toEqual(["A", "T", "C", "D", "L", "R", "Y", "S", "Ctrl+K", "Q", "P"]);
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(screen.queryByText("A")).toBeNull();
  });

  it("keeps the frame and shows an empty page while the statistics view's code loads", async () => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Stats" }));
    expect(document.querySelector("main [aria-busy=true]")?.textContent).toBe("");
    expect(screen.getByTestId("player-bar")).toBeTruthy();
    // The first import of the charts' code can take seconds on a busy machine.
    expect(await screen.findByText("This Week", {}, { timeout: 15000 })).toBeTruthy();
    expect(document.querySelector("main [aria-busy=true]")).toBeNull();
  }, 20000);

  it("shows a failed view's message in its place and keeps the frame; moving on tries again", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await signedIn();
    faults.genres = true;
    fireEvent.click(screen.getByRole("button", { name: "Genres" }));
    expect(screen.getByRole("alert").textContent).toBe("This view ran into a problem and cannot be shown.");
    expect(screen.getByTestId("player-bar")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Artists" }));
    expect(screen.getByText("Select an artist from the sidebar")).toBeTruthy();
    faults.genres = false;
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useNavStore.getState().view).toBe("genres");
    faults.genres = true;
    fireEvent.click(screen.getByRole("button", { name: "Genres" }));
    expect(screen.getByRole("alert")).toBeTruthy();
    faults.genres = false;
    fireEvent.click(screen.getByRole("button", { name: "Genres" }));
    expect(screen.queryByRole("alert")).toBeNull();
    err.mockRestore();
  });

  it("lets the keys change the view before sign-in, without the sidebar", async () => {
    installBridge({});
    renderApp();
    act(() => {
      fireEvent.keyDown(window, { key: "g" });
      fireEvent.keyDown(window, { key: "c" });
    });
    expect(screen.getByText("Select an artist from the sidebar")).toBeTruthy();
    expect(screen.queryByText("Library")).toBeNull();
  });
});
