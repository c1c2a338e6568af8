import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { selectCanGoBack, selectCanGoForward, useNavStore } from "./navStore";
import { PASSWORD_SECRET } from "./secrets";
import { useSessionStore } from "./sessionStore";

const session = () => useSessionStore.getState();
const nav = () => useNavStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetFrameStores();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("connect", () => {
  it("saves the sign-in and starts afresh on the albums view", async () => {
    const bridge = installBridge({ connect: () => null });
    nav().setView("tracks");
    useSessionStore.setState({ error: "old" });
    await session().connect("http://music.local/", "ann", "");
    await flush();
    expect(bridge.callsOf("connect")).toEqual([{ url: "http://music.local/", username: "ann", password: "" }]);
    expect(localStorage.getItem("hv_server_url")).toBe("http://music.local/");
    expect(localStorage.getItem("hv_username")).toBe("ann");
    expect(bridge.secrets.get(PASSWORD_SECRET)).toBe("");
    expect(localStorage.getItem("hv_password")).toBeNull();
    expect(session()).toMatchObject({ connected: true, error: null });
    expect(nav().navStack.map((e) => e.view)).toEqual(["albums"]);
    expect([nav().view, nav().navIndex, selectCanGoBack(nav()), selectCanGoForward(nav())]).toEqual(["albums", 0, false, false]);
  });

  it("a refusal sets the core's text and saves nothing", async () => {
    const bridge = installBridge({ connect: () => { throw "Subsonic error 40: Wrong username or password"; } });
    await session().connect("http://music.local", "ann", "nope");
    await flush();
    expect(session()).toMatchObject({ connected: false, error: "Subsonic error 40: Wrong username or password" });
    expect(nav().view).toBe("settings");
    expect(localStorage.length).toBe(0);
    expect(bridge.secrets.size).toBe(0);
  });

  it("a refusal after an earlier sign-in keeps the store signed in", async () => {
    let ok = true;
    installBridge({ connect: () => { if (!ok) throw "HTTP 500 Internal Server Error"; return null; } });
    await session().connect("http://a", "ann", "pw");
    nav().setView("settings");
    ok = false;
    await session().connect("http://b", "ann", "pw");
    expect(session()).toMatchObject({ connected: true, error: "HTTP 500 Internal Server Error" });
    expect(nav().view).toBe("settings");
    expect(localStorage.getItem("hv_server_url")).toBe("http://a");
  });
});
