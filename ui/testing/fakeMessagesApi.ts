// A scripted stand-in for the AI service behind the `proxy_anthropic` command: it answers from a
// script of replies and, like the real service, refuses requests with a wrong key, a malformed
// body, empty messages, or tool uses and tool results that do not pair up. A refusal or a
// scripted error status rejects the command with the relay's text.

export interface FakeReplyScript {
  /** A model message, built with `message()`. */
  reply?: unknown;
  /** Or a failure of the relay: the text the command rejects with. */
  reject?: string;
  /** Or a body that is answered as it is (not JSON, for example). */
  raw?: string;
}

export interface SentRequest {
  apiKey: string;
  body: Record<string, unknown>;
}

let nextId = 1;

/** A model message with its content blocks, stop reason and usage. */
export function message(content: unknown[], stopReason = "end_turn", usage = { input_tokens: 10, output_tokens: 5 }) {
  return { id: `msg_${nextId++}`, type: "message", role: "assistant", model: "fake", content, stop_reason: stopReason, usage };
}
export const text = (t: string) => ({ type: "text", text: t });
export const toolUse = (id: string, name: string, input: Record<string, unknown> = {}) => ({
  type: "tool_use",
  id,
  name,
  input,
});

const errorBody = (type: string, msg: string) => JSON.stringify({ type: "error", error: { type, message: msg } });
const invalid = (msg: string) => `Anthropic API error (400 Bad Request): ${errorBody("invalid_request_error", msg)}`;

type Block = { type?: string; id?: string; tool_use_id?: string; text?: unknown };

/** Why the real service would refuse this body, or null. */
export function bodyFault(body: Record<string, unknown>): string | null {
  if (typeof body.model !== "string") return "model: Field required";
  if (!Number.isInteger(body.max_tokens) || (body.max_tokens as number) < 1) return "max_tokens: Field required";
  if (body.tools !== undefined && !Array.isArray(body.tools)) return "tools: Input should be a valid list";
  const names = new Set<string>();
  for (const [i, t] of ((body.tools ?? []) as Record<string, unknown>[]).entries()) {
    if (typeof t.name !== "string" || !/^[a-zA-Z0-9_-]{1,64}$/.test(t.name)) return `tools.${i}.name: String should match pattern`;
    if (names.has(t.name)) return "tools: Tool names must be unique.";
    names.add(t.name);
    const schema = t.input_schema as Record<string, unknown> | undefined;
    if (!schema || schema.type !== "object") return `tools.${i}.input_schema: type must be object`;
  }
  return messagesFault(body.messages);
}

function messagesFault(messages: unknown): string | null {
  if (!Array.isArray(messages) || messages.length === 0) return "messages: at least one message is required";
  let open = new Set<string>();
  for (const [i, m] of (messages as { role?: unknown; content?: unknown }[]).entries()) {
    const at = `messages.${i}`;
    if (m.role !== "user" && m.role !== "assistant") return `${at}.role: Input should be 'user' or 'assistant'`;
    if (i === 0 && m.role !== "user") return 'messages: first message must use the "user" role';
    const last = i === messages.length - 1;
    const c = m.content;
    if (typeof c !== "string" && !Array.isArray(c)) return `${at}.content: Input should be a valid list`;
    if (c.length === 0 && !(last && m.role === "assistant"))
      return `${at}: all messages must have non-empty content except for the optional final assistant message`;
    const uses = new Set<string>();
    const results = new Set<string>();
    for (const b of (Array.isArray(c) ? c : []) as Block[]) {
      if (b.type === "text") {
        if (typeof b.text !== "string") return `${at}.content: text block without text`;
      } else if (b.type === "tool_use") {
        if (m.role !== "assistant") return `${at}: tool_use blocks may only appear in assistant messages`;
        uses.add(String(b.id));
      } else if (b.type === "tool_result") {
        if (m.role !== "user") return `${at}: tool_result blocks may only appear in user messages`;
        results.add(String(b.tool_use_id));
      } else {
        return `${at}.content: Input tag '${String(b.type)}' found does not match any of the expected tags`;
      }
    }
    for (const id of results) {
      if (!open.has(id)) return `${at}.content: unexpected \`tool_use_id\` found in \`tool_result\` blocks: ${id}`;
    }
    for (const id of open) {
      if (!results.has(id)) return `messages.${i - 1}: \`tool_use\` ids were found without \`tool_result\` blocks immediately after: ${id}`;
    }
    open = m.role === "assistant" ? uses : new Set();
    if (last && open.size > 0) return `${at}: \`tool_use\` ids were found without \`tool_result\` blocks immediately after`;
  }
  return null;
}

export class FakeMessagesApi {
  readonly requests: SentRequest[] = [];
  private script: FakeReplyScript[] = [];

  constructor(readonly apiKey = "sk-ant-test") {}

  push(...replies: FakeReplyScript[]): this {
    this.script.push(...replies);
    return this;
  }

  /** Scripts model messages: `reply(message(...), message(...))`. */
  reply(...messages: unknown[]): this {
    return this.push(...messages.map((reply) => ({ reply })));
  }

  /** The messages of the n-th request (0-based). */
  messagesOf(n: number): { role: string; content: unknown }[] {
    return this.requests[n].body.messages as { role: string; content: unknown }[];
  }

  /** The `proxy_anthropic` handler for the fake bridge. */
  readonly handler = (args: Record<string, unknown>): string => {
    const apiKey = args.apiKey as string;
    let body: Record<string, unknown>;
    try {
      body = JSON.parse(args.body as string) as Record<string, unknown>;
    } catch {
      throw invalid("There was an error parsing the body of your request");
    }
    this.requests.push({ apiKey, body });
    if (apiKey !== this.apiKey) {
      throw `Anthropic API error (401 Unauthorized): ${errorBody("authentication_error", "invalid x-api-key")}`;
    }
    const fault = bodyFault(body);
    if (fault) throw invalid(fault);
    const next = this.script.shift() ?? { reply: message([text("Done.")]) };
    if (next.reject !== undefined) throw next.reject;
    if (next.raw !== undefined) return next.raw;
    return JSON.stringify(next.reply);
  };
}
