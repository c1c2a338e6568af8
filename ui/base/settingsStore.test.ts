import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge } from "../testing/bridge";

/** A freshly loaded page's modules. */
async function load() {
  vi.resetModules();
  const settings = await import("./settingsStore");
  const secrets = await import("./secrets");
  return { ...settings, ...secrets };
}

beforeEach(() => {
  localStorage.clear();
});

describe("loadSettings", () => {
  it.each([
    ["absent", null, { showTrackListArt: true, cadenzoModel: "claude-haiku-4-5-20251001" }],
    ["not JSON", "{nope", { showTrackListArt: true, cadenzoModel: "claude-haiku-4-5-20251001" }],
    ["a JSON list", "[1,2]", { showTrackListArt: true, cadenzoModel: "claude-haiku-4-5-20251001" }],
    ["partial", '{"showTrackListArt":false}', { showTrackListArt: false, cadenzoModel: "claude-haiku-4-5-20251001" }],
    ["a known model", '{"cadenzoModel":"claude-opus-4-6"}', { showTrackListArt: true, cadenzoModel: "claude-opus-4-6" }],
    ["a retired model", '{"cadenzoModel":"claude-2"}', { showTrackListArt: true, cadenzoModel: "claude-haiku-4-5-20251001" }],
  ])("%s", async (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("hv_settings", stored);
    installBridge();
    const { useSettingsStore } = await load();
    const s = useSettingsStore.getState();
    expect({ showTrackListArt: s.showTrackListArt, cadenzoModel: s.cadenzoModel }).toEqual(expected);
    expect(s.anthropicApiKey).toBe("");
  });

  it("never takes the AI key from local storage", async () => {
    localStorage.setItem("hv_settings", JSON.stringify({ anthropicApiKey: "sk-ant-old" }));
    installBridge({ "plugin:secrets|read": () => { throw "locked"; } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { useSettingsStore, loadApiKey } = await load();
    await loadApiKey();
    expect(useSettingsStore.getState().anthropicApiKey).toBe("");
  });
});

describe("setters", () => {
  it("merge into the stored object, keep unknown fields and never write the key", async () => {
    localStorage.setItem("hv_settings", JSON.stringify({ theme: "x", showTrackListArt: true, cadenzoModel: "claude-2" }));
    const bridge = installBridge();
    const { useSettingsStore } = await load();
    useSettingsStore.getState().setShowTrackListArt(false);
    useSettingsStore.getState().setAnthropicApiKey("sk-ant-new");
    await flush();
    const stored = JSON.parse(localStorage.getItem("hv_settings")!);
    expect(stored).toEqual({ showTrackListArt: false, cadenzoModel: "claude-haiku-4-5-20251001", theme: "x" });
    expect(bridge.secrets.get("anthropic-api-key")).toBe("sk-ant-new");
    expect(useSettingsStore.getState()).toMatchObject({ showTrackListArt: false, anthropicApiKey: "sk-ant-new" });
  });

  it("base the merge on what is stored, not on the state", async () => {
    installBridge();
    const { useSettingsStore } = await load();
    localStorage.setItem("hv_settings", JSON.stringify({ showTrackListArt: false }));
    useSettingsStore.getState().setCadenzoModel("claude-sonnet-4-6");
    expect(JSON.parse(localStorage.getItem("hv_settings")!)).toEqual({
      showTrackListArt: false,
      cadenzoModel: "claude-sonnet-4-6",
    });
  });

  it("store the key as typed last, even when the store answers out of order", async () => {
    const pending: (() => void)[] = [];
    const written: string[] = [];
    installBridge({
      "plugin:secrets|save": (a) =>
        new Promise((r) =>
          pending.push(() => {
            written.push(a.value as string);
            r(null);
          }),
        ),
    });
    const { useSettingsStore } = await load();
    for (const k of ["s", "sk", "sk-"]) useSettingsStore.getState().setAnthropicApiKey(k);
    // Only one write is under way at a time; answer the newest pending ones first.
    for (let i = 0; i < 3; i++) {
      await flush();
      pending.pop()?.();
    }
    await flush();
    expect(written).toEqual(["s", "sk", "sk-"]);
  });

  it("loads the key from the credential store at start", async () => {
    const bridge = installBridge();
    bridge.secrets.set("anthropic-api-key", "sk-ant-saved");
    const { useSettingsStore, loadApiKey } = await load();
    await loadApiKey();
    expect(useSettingsStore.getState().anthropicApiKey).toBe("sk-ant-saved");
  });
});

describe("secrets an older layout left in local storage", () => {
  it("move into the credential store and leave local storage", async () => {
    localStorage.setItem("hv_password", "old-pw");
    localStorage.setItem("hv_settings", JSON.stringify({ showTrackListArt: false, anthropicApiKey: "sk-ant-old" }));
    const bridge = installBridge();
    const { readPassword, loadApiKey, useSettingsStore } = await load();
    expect(await readPassword()).toBe("old-pw");
    await loadApiKey();
    expect(bridge.secrets.get("server-password")).toBe("old-pw");
    expect(bridge.secrets.get("anthropic-api-key")).toBe("sk-ant-old");
    expect(useSettingsStore.getState().anthropicApiKey).toBe("sk-ant-old");
    expect(localStorage.getItem("hv_password")).toBeNull();
    expect(JSON.parse(localStorage.getItem("hv_settings")!)).toEqual({ showTrackListArt: false });
  });

  it("stay where they are when the credential store refuses them", async () => {
    localStorage.setItem("hv_password", "old-pw");
    installBridge({ "plugin:secrets|save": () => { throw "no keyring"; } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { migrateLegacySecrets } = await load();
    await migrateLegacySecrets();
    expect(localStorage.getItem("hv_password")).toBe("old-pw");
  });

  it("do not overwrite an entry the credential store already holds", async () => {
    localStorage.setItem("hv_password", "stale");
    const bridge = installBridge();
    bridge.secrets.set("server-password", "current");
    const { readPassword } = await load();
    expect(await readPassword()).toBe("current");
    expect(localStorage.getItem("hv_password")).toBeNull();
  });

  it("an empty key field in the old settings is just dropped", async () => {
    localStorage.setItem("hv_settings", JSON.stringify({ cadenzoModel: "claude-opus-4-6", anthropicApiKey: "" }));
    const bridge = installBridge();
    const { migrateLegacySecrets } = await load();
    await migrateLegacySecrets();
    expect(bridge.secrets.has("anthropic-api-key")).toBe(false);
    expect(JSON.parse(localStorage.getItem("hv_settings")!)).toEqual({ cadenzoModel: "claude-opus-4-6" });
  });
});
