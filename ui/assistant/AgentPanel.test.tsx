import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installBridge, type FakeBridge } from "../testing/bridge";
import { FakeMessagesApi, message, text, toolUse } from "../testing/fakeMessagesApi";
import { resetFrameStores } from "../testing/stores";
import { useNavStore } from "../base/navStore";
import { useSettingsStore } from "../base/settingsStore";
import type { Message } from "./agentLoop";
import { AgentPanel } from "./AgentPanel";
import { useAgentStore } from "./agentStore";
import { buildDisplayItems, extractActionLinks } from "./displayItems";
import { ReplyBubble } from "./ReplyBubble";

const KEY = "sk-ant-test";
const PANEL_FAULT = "The assistant ran into a problem and cannot be shown.";

// A fault injected into the panel's content while the flag is set.
const faults = vi.hoisted(() => ({ displayItems: false }));
vi.mock("./displayItems", async (importOriginal) => {
  const real = await importOriginal<typeof import("./displayItems")>();
  return {
    ...real,
    buildDisplayItems: (...args: Parameters<typeof real.buildDisplayItems>) => {
      if (faults.displayItems) throw new Error("injected fault");
      return real.buildDisplayItems(...args);
    },
  };
});

describe("display items", () => {
  const use = (id: string, name: string, input: Record<string, unknown> = {}) => toolUse(id, name, input);
  const result = (id: string) => ({ type: "tool_result", tool_use_id: id, content: "r" });
  const msgs = [
    { role: "user", content: "hello" },
    { role: "assistant", content: [text("Let me look."), use("a", "search_tracks", { query: "blue" }), use("b", "apply_tag", { tag_name: "calm", query: "" }), text("  "), use("c", "get_artist_tracks"), { type: "thinking" }] },
    { role: "user", content: [result("a"), result("b")] },
    { role: "assistant", content: "   " },
    { role: "assistant", content: "Error: boom" },
    { role: "assistant", content: [use("d", "get_songs_by_genre", { genre: "Jazz" }), text("Done.")] },
    { role: "assistant" },
  ] as unknown as Message[];

  it("turns messages into bubbles and chip rows; chips without a result run while the turn runs", () => {
    expect(buildDisplayItems(msgs, true)).toEqual([
      { kind: "user", text: "hello" },
      { kind: "reply", text: "Let me look." },
      {
        kind: "chips",
        chips: [
          { id: "a", label: "Searching library", detail: "blue", running: false },
          { id: "b", label: "Applying tag", detail: "calm", running: false },
          { id: "c", label: "get_artist_tracks", detail: "", running: true },
        ],
      },
      { kind: "reply", text: "Error: boom" },
      { kind: "chips", chips: [{ id: "d", label: "Loading genre tracks", detail: "Jazz", running: true }] },
      { kind: "reply", text: "Done." },
    ]);
    expect(buildDisplayItems(msgs, false).flatMap((i) => (i.kind === "chips" ? i.chips.map((c) => c.running) : []))).toEqual([
      false, false, false, false,
    ]);
  });

  // A name from the model is looked up in the label table as the table's own entry only: one
  // that Object itself has must not find Object's members (an object here blanked the window).
  it.each(["__proto__", "constructor", "toString", "hasOwnProperty"])("labels a tool named %s by its name", (name) => {
    const reply = [{ role: "assistant", content: [use("x", name, { query: "q" })] }] as unknown as Message[];
    expect(buildDisplayItems(reply, false)).toEqual([{ kind: "chips", chips: [{ id: "x", label: name, detail: "q", running: false }] }]);
  });

  it.each([
    ["one link", "See {{open_album:al-123:Kind of Blue}} now", "See \uFFFC0\uFFFC now", [{ type: "open_album", id: "al-123", label: "Kind of Blue" }]],
    ["two links", "{{play_track:t1:A: B}} and {{open_genre:Jazz:Jazz}}", "\uFFFC0\uFFFC and \uFFFC1\uFFFC", [
      { type: "play_track", id: "t1", label: "A: B" },
      { type: "open_genre", id: "Jazz", label: "Jazz" },
    ]],
  ])("finds %s", (_n, input, replaced, links) => {
    expect(extractActionLinks(input)).toEqual({ text: replaced, links });
  });

  it.each([
    ["no mention", "plain {{text}}"],
    ["an incomplete link", "Open {{open_album: soon"],
    ["an unknown type", "{{delete_all:x:y}}"],
  ])("leaves text with %s as an ordinary reply", (_n, input) => {
    expect(extractActionLinks(input)).toBeNull();
  });
});

describe("reply bubble", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetFrameStores();
    bridge = installBridge({ "plugin:shell|open": () => null });
  });
  afterEach(cleanup);

  it("puts the action button between the words of its paragraph", () => {
    render(<ReplyBubble text="Try {{open_album:al-123:Kind of Blue}} tonight" />);
    const p = screen.getByTestId("reply-bubble").querySelector("p")!;
    expect(p.textContent).toBe("Try Kind of Blue tonight");
    expect(screen.getByRole("button", { name: "Kind of Blue" })).toBeTruthy();
  });

  it("renders an incomplete link as Markdown", () => {
    render(<ReplyBubble text={"Open {{open_album: **soon**"} />);
    expect(screen.getByTestId("reply-bubble").querySelector("strong")!.textContent).toBe("soon");
  });

  // The same reply with and without an action link keeps its formatting; the link is a button
  // wherever text is formatted, and code shows it as written.
  const link = "{{open_genre:Jazz:Late Jazz}}";
  it.each([
    ["a bulleted list", "- one\n- two", "ul", "list-disc"],
    ["a numbered list", "1. one\n2. two", "ol", "list-decimal"],
    ["a heading", "# Tonight", "h4", "font-semibold"],
    ["a quote", "> said so", "blockquote", "border-l-2"],
    ["strong text", "**loud**", "strong", "font-semibold"],
  ])("keeps %s in a reply with an action link", (_n, markdown, tag, mark) => {
    for (const text of [markdown, `${markdown}\n\nSee ${link}`]) {
      render(<ReplyBubble text={text} />);
      expect(screen.getByTestId("reply-bubble").querySelector(tag)?.className, text).toContain(mark);
      cleanup();
    }
  });

  it.each([
    ["a list item", `- try ${link} now`, "li"],
    ["emphasis", `*${link}*`, "em"],
    ["a heading", `## Start with ${link}`, "h4"],
  ])("shows an action link in %s as its button", (_n, text, tag) => {
    render(<ReplyBubble text={text} />);
    const button = screen.getByRole("button", { name: "Late Jazz" });
    expect(button.closest(tag)).not.toBeNull();
    expect(screen.getByTestId("reply-bubble").textContent).not.toContain("\uFFFC");
  });

  it.each([
    ["inline code", `Type \`${link}\` to link`],
    ["a block of code", `\`\`\`\n${link}\n\`\`\``],
  ])("shows an action link in %s as written", (_n, text) => {
    render(<ReplyBubble text={`${text}\n\nOr ${link}`} />);
    expect(screen.getByTestId("reply-bubble").querySelector("code")!.textContent!.trim()).toBe(link);
    expect(screen.getAllByRole("button", { name: "Late Jazz" })).toHaveLength(1);
  });

  it.each([
    ["an image", "![cover](http://evil.example/a.png)", "cover"],
    ["raw HTML", '<img src="http://evil.example/b.png" onerror="x()">', null],
    ["an image in action text", "![c](http://evil.example/c.png) {{open_genre:Jazz:Jazz}}", "c"],
  ])("renders no image from %s", (_n, input, shown) => {
    render(<ReplyBubble text={input} />);
    const bubble = screen.getByTestId("reply-bubble");
    expect(bubble.querySelector("img")).toBeNull();
    if (shown) expect(bubble.textContent).toContain(shown);
  });

  it("opens web links in the desktop's handler and shows other links as text", async () => {
    render(<ReplyBubble text="[site](https://example.com/x) and [bad](javascript:alert(1)) and [file](file:///etc/passwd)" />);
    const links = screen.getByTestId("reply-bubble").querySelectorAll("a");
    expect(links).toHaveLength(1);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    links[0].dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await flush();
    expect(bridge.callsOf("plugin:shell|open")).toEqual([{ path: "https://example.com/x" }]);
    expect(screen.getByTestId("reply-bubble").textContent).toContain("bad");
  });
});

describe("action links", () => {
  let bridge: FakeBridge;
  const song = (id: string, album_id?: string) => ({ id, title: `T ${id}`, album_id });
  beforeEach(() => {
    resetFrameStores();
    useAgentStore.setState({ isOpen: true });
    bridge = installBridge({
      get_cached_track: (a) => (a.id === "t2" ? song("t2", "al1") : a.id === "t9" ? song("t9", "gone") : null),
      get_album: (a) => {
        if (a.id !== "al1") throw "Album not found";
        return { id: "al1", name: "A", song: [song("t1", "al1"), song("t2", "al1")] };
      },
      play_track: () => null,
      play_track_in_context: () => null,
      scrobble: () => null,
      record_play: () => null,
      get_queue: () => ({ tracks: [], currentIndex: null, upNext: [] }),
    });
  });
  afterEach(cleanup);

  const clickLink = async (link: string) => {
    render(<ReplyBubble text={link} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button"));
      await flush();
    });
  };

  it("plays a track of a cached album from that track, and keeps the panel open", async () => {
    await clickLink("{{play_track:t2:Second}}");
    expect(bridge.callsOf("play_track_in_context")).toEqual([{ tracks: [song("t1", "al1"), song("t2", "al1")], index: 1 }]);
    expect(useAgentStore.getState().isOpen).toBe(true);
  });

  it.each([
    ["not cached", "t5", { id: "t5", title: "Label" }],
    ["cached, its album unreadable", "t9", song("t9", "gone")],
  ])("plays a track %s alone", async (_n, id, track) => {
    await clickLink(`{{play_track:${id}:Label}}`);
    expect(bridge.callsOf("play_track")).toEqual([{ track }]);
  });

  it.each([
    ["a playlist by name", "{{open_playlist:Road Trip:Road Trip}}", { view: "playlists", selectedPlaylistName: "Road Trip" }],
    ["a genre", "{{open_genre:Jazz:Jazz}}", { view: "genre-detail", selectedGenre: "Jazz" }],
    ["an album", "{{open_album:al1:A}}", { view: "album-detail" }],
  ])("opens %s and closes the panel", async (_n, link, nav) => {
    await clickLink(link);
    expect(useNavStore.getState()).toMatchObject(nav);
    expect(useAgentStore.getState().isOpen).toBe(false);
  });

  it("logs a failed action and makes the button usable again", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge({ get_cached_track: () => { throw "Not connected"; } });
    await clickLink("{{play_track:t1:One}}");
    expect(err).toHaveBeenCalledWith("Action failed:", "Not connected");
    expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(false);
    err.mockRestore();
  });
});

describe("panel", () => {
  let fake: FakeMessagesApi;
  beforeEach(() => {
    localStorage.clear();
    resetFrameStores();
    useAgentStore.setState({ sessions: [], activeSessionId: null, isOpen: true, isLoading: false });
    faults.displayItems = false;
    fake = new FakeMessagesApi(KEY);
    installBridge({ proxy_anthropic: fake.handler, get_genres: () => [{ value: "Jazz", song_count: 2, album_count: 1 }] });
  });
  afterEach(cleanup);

  it("asks for a key, and its Settings link leads there", () => {
    useSettingsStore.setState({ anthropicApiKey: "" });
    render(<AgentPanel />);
    expect(screen.getByTestId("agent-messages").textContent).toBe("Add your Anthropic API key in Settings to enable Cadenzo.");
    expect(screen.queryByPlaceholderText("Ask about your music...")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(useAgentStore.getState().isOpen).toBe(false);
    expect(useNavStore.getState().view).toBe("settings");
  });

  it("opens a stored conversation whose tool is named __proto__", () => {
    useSettingsStore.setState({ anthropicApiKey: KEY });
    const messages = [
      { role: "user", content: "hi" },
      { role: "assistant", content: [toolUse("t1", "__proto__"), toolUse("t2", "constructor")] },
    ] as unknown as Message[];
    useAgentStore.setState({ sessions: [{ id: "s1", title: "hi", messages, createdAt: 1 }], activeSessionId: "s1" });
    render(<AgentPanel />);
    expect(screen.getByTestId("chip-row").textContent).toBe("✓__proto__✓constructor");
  });

  it("shows a fault of its content in its place, and tries again when opened again", () => {
    useSettingsStore.setState({ anthropicApiKey: KEY });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    faults.displayItems = true;
    render(<AgentPanel />);
    expect(screen.getByTestId("agent-panel").textContent).toBe(PANEL_FAULT);
    faults.displayItems = false;
    act(() => useAgentStore.getState().close());
    act(() => useAgentStore.getState().open());
    expect(screen.getByText("Ask me to explore your library, find songs, or organize tracks with tags.")).toBeTruthy();
    err.mockRestore();
  });

  it("holds no content while closed", () => {
    useAgentStore.setState({ isOpen: false });
    render(<AgentPanel />);
    expect(screen.getByTestId("agent-panel").childElementCount).toBe(0);
  });

  it("sends on Enter, shows the chips and the reply, and lists the session", async () => {
    useSettingsStore.setState({ anthropicApiKey: KEY });
    fake.reply(message([toolUse("t1", "get_genres")], "tool_use"), message([text("You have **Jazz**: {{open_genre:Jazz:Jazz}}")]));
    render(<AgentPanel />);
    expect(screen.getByText("Ask me to explore your library, find songs, or organize tracks with tags.")).toBeTruthy();
    const box = screen.getByPlaceholderText("Ask about your music...") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "  genres?\nplease " } });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(fake.requests).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
      await flush(100);
    });
    expect(box.value).toBe("");
    expect(screen.getByTestId("user-bubble").textContent).toBe("genres?\nplease");
    expect(screen.getByTestId("chip-row").textContent).toBe("✓Loading genres");
    expect(screen.getByRole("button", { name: "Jazz" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Chat history" }));
    const list = screen.getByTestId("session-list");
    expect(list.textContent).toBe("genres? please×");
    fireEvent.click(screen.getByRole("button", { name: "Delete chat" }));
    expect(screen.getByTestId("session-list").textContent).toBe("No chats yet");
  });
});
