import { beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type FakeBridge } from "../testing/bridge";
import { FakeMessagesApi, message, text, toolUse } from "../testing/fakeMessagesApi";

const KEY = "sk-ant-test";

// Each test loads the stores afresh, as a page start does, over what local storage holds.
async function load() {
  vi.resetModules();
  const agent = await import("./agentStore");
  const settings = await import("../base/settingsStore");
  const usage = await import("./usage");
  const account = await import("../base/account");
  settings.useSettingsStore.setState({ anthropicApiKey: KEY });
  return { ...agent, ...account, useSettingsStore: settings.useSettingsStore, useUsageStore: usage.useUsageStore };
}

let fake: FakeMessagesApi;
let bridge: FakeBridge;
let handlers: Record<string, (a: Record<string, unknown>) => unknown>;

beforeEach(() => {
  localStorage.clear();
  fake = new FakeMessagesApi(KEY);
  handlers = { proxy_anthropic: fake.handler, get_genres: () => [] };
  bridge = installBridge(handlers);
});

const stored = () => JSON.parse(localStorage.getItem("hv_agent_sessions") ?? "null");

describe("sessions", () => {
  it.each([
    [1_700_000_000_000, 0.123456789, `${(1_700_000_000_000).toString(36)}4fzzzx`],
    [36, 0.5, "10i"],
    [35, 0, "z"],
  ])("id of %d and %d", async (now, random, id) => {
    const { newSessionId } = await load();
    expect(newSessionId(now, random)).toBe(id);
  });

  it.each([
    ["short", "  Hi\nthere  ", "Hi there"],
    ["40 characters", "x".repeat(40), "x".repeat(40)],
    ["41 characters", "y".repeat(41), `${"y".repeat(40)}...`],
  ])("title from %s text", async (_n, input, title) => {
    const { titleFrom } = await load();
    expect(titleFrom(input)).toBe(title);
  });

  it("keeps 21 sessions listed until reload, then the 20 newest", async () => {
    const { useAgentStore } = await load();
    const ids = Array.from({ length: 21 }, () => useAgentStore.getState().newSession());
    expect(useAgentStore.getState().sessions).toHaveLength(21);
    expect(stored()).toHaveLength(20);
    expect(Object.keys(stored()[0])).toEqual(["id", "title", "messages", "createdAt"]);
    const again = await load();
    expect(again.useAgentStore.getState().sessions.map((s) => s.id)).toEqual(ids.slice(1).reverse());
  });

  it("deleting the active session activates the first remaining one", async () => {
    const { useAgentStore } = await load();
    const a = useAgentStore.getState().newSession();
    const b = useAgentStore.getState().newSession();
    useAgentStore.getState().deleteSession(a);
    expect(useAgentStore.getState().activeSessionId).toBe(b);
    useAgentStore.getState().deleteSession(b);
    expect(useAgentStore.getState().activeSessionId).toBeNull();
    expect(stored()).toEqual([]);
  });

  it.each([["not JSON", "{"], ["not a list", "{}"]])("starts empty when the stored sessions are %s", async (_n, raw) => {
    localStorage.setItem("hv_agent_sessions", raw);
    const { useAgentStore } = await load();
    expect(useAgentStore.getState().sessions).toEqual([]);
  });
});

describe("each account's conversations", () => {
  const old = [{ id: "s1", title: "Old", messages: [], createdAt: 1 }];
  const ids = (sessions: { id: string }[]) => sessions.map((s) => s.id);

  it("those kept before accounts were told apart go to the account saved at start", async () => {
    localStorage.setItem("hv_server_url", "http://music.local/");
    localStorage.setItem("hv_username", "ann");
    localStorage.setItem("hv_agent_sessions", JSON.stringify(old));
    const { useAgentStore, sessionsKey, accountKey } = await load();
    expect(ids(useAgentStore.getState().sessions)).toEqual(["s1"]);
    expect(localStorage.getItem("hv_agent_sessions")).toBeNull();
    expect(JSON.parse(localStorage.getItem(sessionsKey(accountKey("http://music.local", "ann"))) ?? "null")).toEqual(old);
  });

  it("each account finds its own; without a saved sign-in the old ones go to the first account that signs in", async () => {
    localStorage.setItem("hv_agent_sessions", JSON.stringify(old));
    const { useAgentStore, signedInAs } = await load();
    signedInAs("http://music.local", "ann");
    expect(ids(useAgentStore.getState().sessions)).toEqual(["s1"]);
    const ann = useAgentStore.getState().newSession();

    signedInAs("http://music.local", "bob");
    expect(useAgentStore.getState()).toMatchObject({ sessions: [], activeSessionId: null });
    const bob = useAgentStore.getState().newSession();

    signedInAs("http://music.local/", "ann");
    expect(ids(useAgentStore.getState().sessions)).toEqual([ann, "s1"]);
    const again = await load();
    again.signedInAs("http://music.local", "bob");
    expect(ids(again.useAgentStore.getState().sessions)).toEqual([bob]);
  });

  it("a turn begun for one account ends when another signs in, before its tools or requests go on", async () => {
    fake.reply(message([toolUse("t1", "get_genres"), toolUse("t2", "get_genres")], "tool_use"), message([text("None.")]));
    const { useAgentStore, signedInAs } = await load();
    signedInAs("http://music.local", "ann");
    handlers.get_genres = () => {
      signedInAs("http://music.local", "bob");
      return [];
    };
    await useAgentStore.getState().sendMessage("Which genres do I have?");
    expect(fake.requests).toHaveLength(1);
    expect(bridge.callsOf("get_genres")).toHaveLength(1);
    expect(useAgentStore.getState()).toMatchObject({ sessions: [], isLoading: false });
    // Back on the first account the conversation holds the question and why it went no further,
    // not half a turn.
    signedInAs("http://music.local", "ann");
    expect(useAgentStore.getState().sessions.map((s) => s.messages)).toEqual([
      [
        { role: "user", content: "Which genres do I have?" },
        { role: "assistant", content: "Error: Another account signed in meanwhile" },
      ],
    ]);
  });
});

describe("sendMessage", () => {
  it("runs a turn in a new session, titles it, records usage and stores it", async () => {
    fake.reply(message([toolUse("t1", "get_genres")], "tool_use", { input_tokens: 1500, output_tokens: 500 }), message([text("None.")]));
    const { useAgentStore, useUsageStore } = await load();
    const turn = useAgentStore.getState().sendMessage("Which genres do I have?");
    expect(useAgentStore.getState().isLoading).toBe(true);
    await turn;
    const s = useAgentStore.getState();
    expect(s.isLoading).toBe(false);
    expect(s.sessions).toHaveLength(1);
    expect(s.activeSessionId).toBe(s.sessions[0].id);
    expect(s.sessions[0].title).toBe("Which genres do I have?");
    expect(s.sessions[0].messages).toHaveLength(4);
    expect(stored()[0].messages).toEqual(s.sessions[0].messages);
    expect(useUsageStore.getState().log.map((r) => [r.inputTokens, r.outputTokens, r.model])).toEqual([
      [1500, 500, "claude-haiku-4-5-20251001"],
      [10, 5, "claude-haiku-4-5-20251001"],
    ]);
  });

  it("rolls a failed turn back to the question and one error, keeping the usage", async () => {
    fake.reply(message([toolUse("t1", "get_genres")], "tool_use")).push({ reject: "HTTP request failed: Could not connect" });
    const { useAgentStore, useUsageStore } = await load();
    await useAgentStore.getState().sendMessage("first");
    const s = useAgentStore.getState();
    expect(s.sessions[0].messages).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "Error: HTTP request failed: Could not connect" },
    ]);
    expect(stored()[0].messages).toEqual(s.sessions[0].messages);
    expect(s.isLoading).toBe(false);
    expect(useUsageStore.getState().log).toHaveLength(1);

    // The session goes on: the next request holds the earlier question and its error.
    fake.reply(message([text("Back.")]));
    await useAgentStore.getState().sendMessage("second");
    expect(fake.messagesOf(2).map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    expect(useAgentStore.getState().sessions[0].title).toBe("first");
  });

  it("does nothing without a key or while a turn runs", async () => {
    const { useAgentStore, useSettingsStore } = await load();
    useSettingsStore.setState({ anthropicApiKey: "" });
    await useAgentStore.getState().sendMessage("hi");
    expect(useAgentStore.getState().sessions).toEqual([]);

    useSettingsStore.setState({ anthropicApiKey: KEY });
    const first = useAgentStore.getState().sendMessage("one");
    await useAgentStore.getState().sendMessage("two");
    await first;
    expect(useAgentStore.getState().sessions[0].messages.filter((m) => m.role === "user")).toHaveLength(1);
    expect(bridge.callsOf("proxy_anthropic")).toHaveLength(1);
  });

  it("finishes its turn in the session it started in, and loses it when that session is deleted", async () => {
    const { useAgentStore } = await load();
    const a = useAgentStore.getState().newSession();
    const turn = useAgentStore.getState().sendMessage("in a");
    const b = useAgentStore.getState().newSession();
    await turn;
    let s = useAgentStore.getState();
    expect(s.activeSessionId).toBe(b);
    expect(s.sessions.find((x) => x.id === a)!.messages).toHaveLength(2);
    expect(s.sessions.find((x) => x.id === b)!.messages).toEqual([]);

    const gone = useAgentStore.getState().sendMessage("in b");
    useAgentStore.getState().deleteSession(b);
    await gone;
    s = useAgentStore.getState();
    expect(s.sessions.map((x) => x.id)).toEqual([a]);
    expect(s.isLoading).toBe(false);
  });

  it("ends the turn and stays usable when local storage is full", async () => {
    const { useAgentStore } = await load();
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      await useAgentStore.getState().sendMessage("one");
      expect(useAgentStore.getState().isLoading).toBe(false);
      await useAgentStore.getState().sendMessage("two");
      expect(useAgentStore.getState().sessions[0].messages).toHaveLength(4);
    } finally {
      spy.mockRestore();
      err.mockRestore();
    }
  });
});

describe("tags applied in a turn", () => {
  const bulk = (n: number) => ({ tag_name: "Stormy", tracks: Array.from({ length: n }, (_, i) => ({ id: `t${i}`, title: `Song ${i}` })) });
  const single = { track_id: "t1", track_title: "Song 1", tag_name: "Stormy" };

  it.each<[string, number, unknown[], boolean]>([
    ["a bulk tag of three tracks", 1, [message([toolUse("u1", "apply_tag_bulk", bulk(3))], "tool_use")], true],
    ["two tag tools in one turn", 1, [message([toolUse("u1", "apply_tag", single), toolUse("u2", "apply_tag_bulk", bulk(2))], "tool_use")], true],
    ["a tag, then a relay that fails", 1, [message([toolUse("u1", "apply_tag", single)], "tool_use"), { reject: "HTTP request failed" }], true],
    ["tags the core refused", 0, [message([toolUse("u1", "apply_tag_bulk", bulk(2))], "tool_use")], false],
    ["only reads", 0, [message([toolUse("u1", "get_genres")], "tool_use")], true],
  ])("%s: the views that show tags hear of it %i time(s), at the turn's end", async (_n, heard, script, tagsAccepted) => {
    for (const step of script) {
      if (typeof step === "object" && step !== null && "reject" in step) fake.push(step as { reject: string });
      else fake.reply(step);
    }
    handlers.get_cached_track = () => null;
    handlers.apply_playlist_tag = () => {
      if (!tagsAccepted) throw "Not connected";
      return "pl-1";
    };
    const { useAgentStore } = await load();
    const { useTagsStore } = await import("../tags/tagsStore");
    // Whether the turn was still running each time the views heard of a change.
    const running: boolean[] = [];
    const unsubscribe = useTagsStore.subscribe(() => running.push(useAgentStore.getState().isLoading));
    await useAgentStore.getState().sendMessage("tag the stormy ones");
    unsubscribe();
    expect(running).toEqual(Array<boolean>(heard).fill(false));
  });
});
