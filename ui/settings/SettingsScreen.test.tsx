import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUsageStore } from "../assistant/usage";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { PASSWORD_SECRET, resetSecretMigrationForTests } from "../base/secrets";
import { useSessionStore } from "./sessionStore";
import { ADDRESS_HINT, SettingsScreen } from "./SettingsScreen";
import { useSettingsStore } from "../base/settingsStore";
import { useThemeStore } from "../base/themes";

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const submit = () => screen.getByRole("button", { name: /^(Connect|Reconnect|Connecting\.\.\.)$/ }) as HTMLButtonElement;

async function show() {
  render(<SettingsScreen />);
  await act(flush);
}

beforeEach(() => {
  localStorage.clear();
  resetFrameStores();
  resetSecretMigrationForTests();
  useUsageStore.setState({ log: [] });
  useSettingsStore.setState({ anthropicApiKey: "", cadenzoModel: "claude-haiku-4-5-20251001" });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("sign-in form", () => {
  it("fills from the saved sign-in, the password from the credential store", async () => {
    const bridge = installBridge();
    localStorage.setItem("hv_server_url", "http://music.local");
    localStorage.setItem("hv_username", "ann");
    bridge.secrets.set(PASSWORD_SECRET, "pw");
    await show();
    expect([field("hv-server-url").value, field("hv-username").value, field("hv-password").value]).toEqual([
      "http://music.local",
      "ann",
      "pw",
    ]);
    expect(screen.getByText("Connect to Navidrome")).toBeTruthy();
  });

  it.each([
    ["an empty address", "", "ann"],
    ["an empty user name", "http://music.local", ""],
  ])("with %s the button is disabled and Enter sends nothing", async (_n, url, user) => {
    const bridge = installBridge({ connect: () => null });
    await show();
    fireEvent.change(field("hv-server-url"), { target: { value: url } });
    fireEvent.change(field("hv-username"), { target: { value: user } });
    expect(submit().disabled).toBe(true);
    fireEvent.submit(field("hv-username").form!);
    await act(flush);
    expect(bridge.callsOf("connect")).toEqual([]);
  });

  it("a wrong password shows the core's text in the error colour and saves nothing", async () => {
    const bridge = installBridge({
      connect: () => {
        throw "Subsonic error 40: Wrong username or password";
      },
    });
    await show();
    fireEvent.change(field("hv-server-url"), { target: { value: "http://music.local" } });
    fireEvent.change(field("hv-username"), { target: { value: "ann" } });
    fireEvent.change(field("hv-password"), { target: { value: "nope" } });
    fireEvent.click(submit());
    expect(submit().textContent).toBe("Connecting...");
    await act(flush);
    const error = screen.getByTestId("connect-error");
    expect(error.textContent).toBe("Subsonic error 40: Wrong username or password");
    expect(error.className).toContain("text-themed-error");
    expect(submit().textContent).toBe("Connect");
    expect(field("hv-password").value).toBe("nope");
    expect(localStorage.getItem("hv_server_url")).toBeNull();
    expect(bridge.secrets.size).toBe(0);
  });

  it.each([
    ["music.local", false],
    ["localhost:4533", false],
    ["ftp://music.local", false],
    ["music.local/http://", false],
    ["HTTPS://Music.local", true],
    ["http://192.168.1.5:4533", true],
  ])("the address %j is sent: %s; else the field says what to type", async (url, sent) => {
    const bridge = installBridge({ connect: () => null });
    await show();
    fireEvent.change(field("hv-server-url"), { target: { value: url } });
    fireEvent.change(field("hv-username"), { target: { value: "ann" } });
    fireEvent.submit(field("hv-username").form!);
    await act(flush);
    expect(bridge.callsOf("connect")).toHaveLength(sent ? 1 : 0);
    expect(screen.queryByTestId("field-problem")?.textContent ?? null).toBe(sent ? null : ADDRESS_HINT);
    if (sent) return;
    expect(field("hv-server-url").getAttribute("aria-invalid")).toBe("true");
    // Mending the address takes the note away.
    fireEvent.change(field("hv-server-url"), { target: { value: "http://" + url } });
    expect(screen.queryByTestId("field-problem")).toBeNull();
  });

  it("brings the outcome of a sign-in into view: the error and the button", async () => {
    const shown: Element[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    try {
      installBridge({
        connect: () => {
          throw "Subsonic error 40: Wrong username or password";
        },
      });
      await show();
      fireEvent.change(field("hv-server-url"), { target: { value: "http://music.local" } });
      fireEvent.change(field("hv-username"), { target: { value: "ann" } });
      fireEvent.submit(field("hv-password").form!);
      await act(flush);
      const last = shown[shown.length - 1];
      expect(last?.contains(screen.getByTestId("connect-error"))).toBe(true);
      expect(last?.contains(submit())).toBe(true);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });

  it("sends the fields untrimmed, an empty password included", async () => {
    const bridge = installBridge({ connect: () => null });
    await show();
    fireEvent.change(field("hv-server-url"), { target: { value: "http://music.local/" } });
    fireEvent.change(field("hv-username"), { target: { value: "ann " } });
    fireEvent.click(submit());
    await act(flush);
    expect(bridge.callsOf("connect")).toEqual([{ url: "http://music.local/", username: "ann ", password: "" }]);
  });
});

describe("signed in", () => {
  beforeEach(() => {
    useSessionStore.setState({ connected: true });
  });

  it("offers Reconnect, the sync and logging out", async () => {
    const bridge = installBridge({
      sync_library: () => "Synced 12 artists, 40 albums, 512 tracks",
      sync_playlists_to_cache: () => 3,
    });
    await show();
    expect(screen.getByText("Server Settings")).toBeTruthy();
    expect(submit().textContent).toBe("Reconnect");
    fireEvent.click(screen.getByText("Sync Library to Local Cache"));
    expect((screen.getByText("Syncing...") as HTMLButtonElement).disabled).toBe(true);
    await act(flush);
    expect(screen.getByText("Synced 12 artists, 40 albums, 512 tracks. 3 playlists synced.")).toBeTruthy();
    expect(bridge.callsOf("sync_library")).toHaveLength(1);
  });

  it("logging out clears the saved sign-in, keeps the rest and reloads", async () => {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    const bridge = installBridge();
    localStorage.setItem("hv_server_url", "http://music.local");
    localStorage.setItem("hv_username", "ann");
    localStorage.setItem("hv_theme", "nord");
    localStorage.setItem("hv_settings", '{"showTrackListArt":false}');
    bridge.secrets.set(PASSWORD_SECRET, "pw");
    bridge.secrets.set("anthropic-api-key", "sk-ant-x");
    await show();
    fireEvent.click(screen.getByText("Log Out & Clear Saved Credentials"));
    expect(field("hv-password").value).toBe("");
    await act(flush);
    expect(localStorage.getItem("hv_server_url")).toBeNull();
    expect(localStorage.getItem("hv_username")).toBeNull();
    expect(localStorage.getItem("hv_theme")).toBe("nord");
    expect(localStorage.getItem("hv_settings")).toBe('{"showTrackListArt":false}');
    expect(bridge.secrets.has(PASSWORD_SECRET)).toBe(false);
    expect(bridge.secrets.get("anthropic-api-key")).toBe("sk-ant-x");
    expect(reload).toHaveBeenCalledOnce();
  });

  it.each([
    ["stops", () => null],
    [
      "cannot stop",
      () => {
        throw "Not connected";
      },
    ],
  ])("logging out stops playback before the reload, and reloads also when the core %s", async (_name, stop) => {
    const order: string[] = [];
    const reload = vi.fn(() => order.push("reload"));
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installBridge({
      stop: () => {
        order.push("stop");
        return stop();
      },
    });
    bridge.secrets.set(PASSWORD_SECRET, "pw");
    await show();
    fireEvent.click(screen.getByText("Log Out & Clear Saved Credentials"));
    await act(flush);
    expect(bridge.secrets.has(PASSWORD_SECRET)).toBe(false);
    expect(order).toEqual(["stop", "reload"]);
  });

  it("a refused deletion of the password is shown under the button and the page stays", async () => {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installBridge({ "plugin:secrets|delete": () => { throw "Secret Service unavailable"; } });
    bridge.secrets.set(PASSWORD_SECRET, "pw");
    await show();
    fireEvent.click(screen.getByText("Log Out & Clear Saved Credentials"));
    await act(flush);
    const shown = screen.getByTestId("logout-error");
    expect(shown.textContent).toBe("Could not clear the saved password: Secret Service unavailable");
    expect(shown.className).toContain("text-themed-error");
    expect(field("hv-password").value).toBe("");
    expect(reload).not.toHaveBeenCalled();
  });
});

describe("assistant section", () => {
  it("shows the key line only while a key is set; every keystroke stores the key", async () => {
    const bridge = installBridge();
    await show();
    expect(screen.queryByText("API key configured")).toBeNull();
    const keyField = screen.getByTestId("api-key") as HTMLInputElement;
    expect(keyField.type).toBe("password");
    fireEvent.change(keyField, { target: { value: "sk-ant-1" } });
    expect(screen.getByText("API key configured")).toBeTruthy();
    fireEvent.change(keyField, { target: { value: "" } });
    expect(screen.queryByText("API key configured")).toBeNull();
    await act(flush);
    expect(bridge.callsOf("plugin:secrets|save").map((a) => a.value)).toEqual(["sk-ant-1", ""]);
  });

  it("lists the models with their prices", async () => {
    installBridge();
    await show();
    const select = document.getElementById("hv-model") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual([
      "Haiku 4.5 — $1/$5 per M tokens",
      "Sonnet 4.6 — $3/$15 per M tokens",
      "Opus 4.6 — $5/$25 per M tokens",
    ]);
    fireEvent.change(select, { target: { value: "claude-opus-4-6" } });
    expect(JSON.parse(localStorage.getItem("hv_settings")!).cadenzoModel).toBe("claude-opus-4-6");
  });

  it("shows the usage box with totals and hides it on Reset", async () => {
    installBridge();
    useUsageStore.getState().recordUsage({ timestamp: 1, inputTokens: 1500, outputTokens: 500, model: "claude-haiku-4-5-20251001" });
    await show();
    const box = screen.getByTestId("usage-box");
    expect(box.textContent).toBe("UsageResetRequests1Tokens2.0KCost$0.00");
    fireEvent.click(screen.getByText("Reset"));
    expect(screen.queryByTestId("usage-box")).toBeNull();
    expect(localStorage.getItem("hv_cadenzo_usage")).toBeNull();
  });

  it("has no usage box while the log is empty", async () => {
    installBridge();
    await show();
    expect(screen.queryByTestId("usage-box")).toBeNull();
  });
});

describe("theme and display", () => {
  it("lists the fifteen themes and applies one on click", async () => {
    installBridge();
    await show();
    const buttons = document.querySelectorAll("[data-theme-id]");
    expect(buttons).toHaveLength(15);
    fireEvent.click(document.querySelector('[data-theme-id="matrix"]')!);
    expect(useThemeStore.getState().themeId).toBe("matrix");
    expect(document.documentElement.style.getPropertyValue("--bg-primary")).toBe("#000000");
  });

  it("the switch follows and flips the track-list art setting", async () => {
    installBridge();
    useSettingsStore.setState({ showTrackListArt: true });
    await show();
    const sw = screen.getByRole("switch");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(JSON.parse(localStorage.getItem("hv_settings")!).showTrackListArt).toBe(false);
  });
});
