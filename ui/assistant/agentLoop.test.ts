import { beforeEach, describe, expect, it } from "vitest";
import { installBridge, type FakeBridge } from "../testing/bridge";
import { FakeMessagesApi, message, text, toolUse } from "../testing/fakeMessagesApi";
import { repairForRequest, runAgentLoop, trimToolResults, type Message, type TokenUsage } from "./agentLoop";
import { systemPrompt } from "./systemPrompt";
import { assistantTools } from "./tools";

const KEY = "sk-ant-test";
const MODEL = "claude-haiku-4-5-20251001";
const ask: Message[] = [{ role: "user", content: "What is playing?" }];
const lines = (n: number, width: number) => Array.from({ length: n }, (_, i) => `${i}`.padEnd(width, "x")).join("\n");

let fake: FakeMessagesApi;
let bridge: FakeBridge;
let handlers: Record<string, (a: Record<string, unknown>) => unknown>;

beforeEach(() => {
  fake = new FakeMessagesApi(KEY);
  handlers = { proxy_anthropic: fake.handler };
  bridge = installBridge(handlers);
});

describe("the request body", () => {
  it("holds model, limit, system prompt, tools and messages, in this order", async () => {
    fake.reply(message([text("Hi")]));
    await runAgentLoop(ask, KEY, MODEL);
    const sent = JSON.parse(bridge.callsOf("proxy_anthropic")[0].body as string);
    expect(Object.keys(sent)).toEqual(["model", "max_tokens", "system", "tools", "messages"]);
    expect(sent.model).toBe(MODEL);
    expect(sent.max_tokens).toBe(4096);
    expect(sent.system).toBe(systemPrompt);
    expect(sent.tools).toEqual(assistantTools);
    expect(sent.messages).toEqual(ask);
  });

  it("uses the system prompt's 21 lines without a final line feed", () => {
    const l = systemPrompt.split("\n");
    expect(l).toHaveLength(21);
    expect([l[1], l[7], l[15]]).toEqual(["", "", ""]);
    expect(l[0]).toBe(
      "You are Cadenzo, a music library assistant in the Halvo desktop player. The library is backed by Navidrome with a local SQLite cache.",
    );
    expect(l[12]).toBe("- Use apply_tag_bulk for tagging multiple tracks (up to 50 per call).");
    expect(l[19]).toBe("Example: {{open_album:al-123:Kind of Blue}} {{play_track:tr-789:Blue in Green}}");
    expect(l[20]).toBe("Include links whenever you mention a playlist, album, artist, or track.");
  });
});

describe("runAgentLoop", () => {
  it("ends after one request when the model asks for no tool", async () => {
    fake.reply(message([text("Nothing.")], "max_tokens"));
    const out = await runAgentLoop(ask, KEY, MODEL);
    expect(fake.requests).toHaveLength(1);
    expect(out).toEqual([...ask, { role: "assistant", content: [text("Nothing.")] }]);
  });

  it("runs two tool uses into one result message, a failing tool as an error result, then asks again", async () => {
    handlers.get_genres = () => [{ value: "Jazz", song_count: 1, album_count: 1 }];
    handlers.get_artists = () => {
      throw "Not connected";
    };
    fake.reply(
      message([text("Looking."), toolUse("tu1", "get_genres"), toolUse("tu2", "get_artists", { query: "a" })], "tool_use"),
      message([text("Jazz it is.")]),
    );
    const published: number[] = [];
    const usage: TokenUsage[] = [];
    const out = await runAgentLoop(ask, KEY, MODEL, (m) => published.push(m.length), (u) => usage.push(u));
    expect(fake.requests).toHaveLength(2);
    expect(out[2]).toEqual({
      role: "user",
      content: [
        { type: "tool_result", tool_use_id: "tu1", content: "genre\tsongs\talbums\nJazz\t1\t1" },
        { type: "tool_result", tool_use_id: "tu2", content: '{"error":"Not connected"}' },
      ],
    });
    expect(out).toHaveLength(4);
    expect(published).toEqual([2, 3, 4]);
    expect(usage).toEqual([
      { inputTokens: 10, outputTokens: 5, model: MODEL },
      { inputTokens: 10, outputTokens: 5, model: MODEL },
    ]);
  });

  it("stops after 20 requests, ending with the last tool results", async () => {
    handlers.get_genres = () => [];
    for (let i = 0; i < 25; i++) fake.reply(message([toolUse(`tu${i}`, "get_genres")], "tool_use"));
    const out = await runAgentLoop(ask, KEY, MODEL);
    expect(fake.requests).toHaveLength(20);
    expect(out).toHaveLength(1 + 40);
    expect(out.at(-1)).toEqual({ role: "user", content: [{ type: "tool_result", tool_use_id: "tu19", content: "genre\tsongs\talbums\n" }] });
  });

  it("sends older long tool results cut to 8 lines and keeps them whole", async () => {
    handlers.get_genres = () => Array.from({ length: 40 }, (_, i) => ({ value: `Genre number ${i}`, song_count: i, album_count: 1 }));
    fake.reply(
      message([toolUse("a", "get_genres")], "tool_use"),
      message([toolUse("b", "get_genres")], "tool_use"),
      message([text("ok")]),
    );
    const out = await runAgentLoop(ask, KEY, MODEL);
    const full = (out[2].content as { content: string }[])[0].content;
    expect(full.length).toBeGreaterThan(800);
    const third = fake.messagesOf(2);
    const cut = full.split("\n").slice(0, 8).join("\n") + "\n... (41 lines total, truncated)";
    expect((third[2].content as { content: string }[])[0].content).toBe(cut);
    expect((third[4].content as { content: string }[])[0].content).toBe(full);
    expect((fake.messagesOf(1)[2].content as { content: string }[])[0].content).toBe(full);
  });

  it.each([
    ["a relay rejection", { reject: "Anthropic API error (529 <unknown status code>): busy" }, "Anthropic API error (529 <unknown status code>): busy"],
    ["a reply that is not JSON", { raw: "<html>" }, "JSON"],
  ])("rejects on %s", async (_name, script, error) => {
    fake.push(script);
    await expect(runAgentLoop(ask, KEY, MODEL)).rejects.toSatisfy((e: unknown) => String(e).includes(error));
  });

  // A tool input nested this deep once took the whole program down on its way to a command.
  const nested = (levels: number) => "[".repeat(levels) + "]".repeat(levels);
  const tagReply = (title: string) =>
    JSON.stringify(message([toolUse("tu1", "apply_tag", { track_id: "t1", tag_name: "x" })], "tool_use")).replace(
      '"tag_name":"x"',
      `"tag_name":"x","track_title":${title}`,
    );

  it("refuses a reply nested far too deeply before any tool runs", async () => {
    handlers.apply_playlist_tag = () => "p1";
    fake.push({ raw: tagReply(nested(100_000)) });
    await expect(runAgentLoop(ask, KEY, MODEL)).rejects.toThrow("JSON nested too deeply (more than 256 levels)");
    expect(bridge.callsOf("apply_playlist_tag")).toHaveLength(0);
    expect(fake.requests).toHaveLength(1);
  });

  it("reads a reply nested up to the bound", async () => {
    // The reply, its content list, the block and its input are four levels.
    fake.push({ raw: tagReply(nested(256 - 4)) });
    const out = await runAgentLoop(ask, KEY, MODEL);
    expect(fake.requests).toHaveLength(2);
    expect(out[2].role).toBe("user");
  });
});

describe("trimToolResults", () => {
  const result = (id: string, content: string) => ({ type: "tool_result", tool_use_id: id, content });
  it.each([
    ["over 800 characters in few lines gains the note", lines(3, 300), lines(3, 300) + "\n... (3 lines total, truncated)"],
    ["exactly 800 characters stays", "x".repeat(800), "x".repeat(800)],
  ])("%s", (_name, content, sent) => {
    const msgs: Message[] = [
      ask[0],
      { role: "assistant", content: [toolUse("a", "t")] as Message["content"] },
      { role: "user", content: [result("a", content)] as Message["content"] },
      { role: "assistant", content: [toolUse("b", "t")] as Message["content"] },
      { role: "user", content: [result("b", content)] as Message["content"] },
    ];
    const out = trimToolResults(msgs);
    expect((out[2].content as { content: string }[])[0].content).toBe(sent);
    expect((out[4].content as { content: string }[])[0].content).toBe(content);
    expect((msgs[2].content as { content: string }[])[0].content).toBe(content);
  });
});

describe("a conversation the service would refuse is repaired in the copy sent", () => {
  const user = (c: Message["content"]): Message => ({ role: "user", content: c });
  const assistant = (c: unknown): Message => ({ role: "assistant", content: c as Message["content"] });
  it.each<[string, Message[]]>([
    ["a reply without content", [user("a"), assistant(undefined), user("b")]],
    ["a reply with an empty list", [user("a"), assistant([]), user("b")]],
    ["a tool use cut off by the token limit", [user("a"), assistant([text("x"), toolUse("t1", "get_genres")]), user("b")]],
    ["one of two tool uses answered", [
      user("a"), assistant([toolUse("t1", "get_genres"), toolUse("t2", "get_genres")]),
      user([{ type: "tool_result", tool_use_id: "t1", content: "r" }]), assistant([text("ok")]), user("b"),
    ]],
  ])("%s", async (_name, history) => {
    fake.reply(message([text("Fine.")]));
    await expect(runAgentLoop(history, KEY, MODEL)).resolves.toHaveLength(history.length + 1);
    expect(fake.requests).toHaveLength(1);
  });

  it("keeps a sound conversation as it is", () => {
    const sound: Message[] = [user("a"), assistant([toolUse("t1", "x")]), user([{ type: "tool_result", tool_use_id: "t1", content: "r" }])];
    expect(repairForRequest(sound)).toEqual(sound);
  });

  it("puts the missing results before the user's text", () => {
    const out = repairForRequest([user("a"), assistant([toolUse("t1", "x")]), user("b")]);
    expect(out[2]).toEqual(
      user([
        { type: "tool_result", tool_use_id: "t1", content: '{"error":"The tool was not run: the turn ended before it."}' },
        { type: "text", text: "b" },
      ]),
    );
  });
});
