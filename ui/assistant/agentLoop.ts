// One turn of the assistant: model requests through the core's relay alternate with tool runs
// until the model stops asking for tools or the request limit is reached.
import { api } from "../base/api";
import { errorText } from "../base/halvo";
import { parseJson } from "../base/json";
import { systemPrompt } from "./systemPrompt";
import { assistantTools, executeTool } from "./tools";

export const MAX_REQUESTS_PER_TURN = 20;
export const MAX_TOKENS = 4096;
const LONG_TOOL_RESULT = 800;
const CUT_TOOL_RESULT_LINES = 8;

export interface TextBlock {
  type: "text";
  text: string;
}
export interface ToolUseBlock {
  type: "tool_use";
  id: string;
  name: string;
  input: unknown;
}
export interface ToolResultBlock {
  type: "tool_result";
  tool_use_id: string;
  content: string;
}
export type ContentBlock = TextBlock | ToolUseBlock | ToolResultBlock | { type: string; [key: string]: unknown };

export interface Message {
  role: "user" | "assistant";
  content: string | ContentBlock[];
}

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  model: string;
}

const isToolResult = (b: unknown): b is ToolResultBlock =>
  b !== null && typeof b === "object" && (b as ContentBlock).type === "tool_result";
const isToolUse = (b: unknown): b is ToolUseBlock =>
  b !== null && typeof b === "object" && (b as ContentBlock).type === "tool_use";

function cutResult(block: ToolResultBlock): ToolResultBlock {
  if (typeof block.content !== "string" || block.content.length <= LONG_TOOL_RESULT) return block;
  const lines = block.content.split("\n");
  return {
    ...block,
    content: `${lines.slice(0, CUT_TOOL_RESULT_LINES).join("\n")}\n... (${lines.length} lines total, truncated)`,
  };
}

/**
 * The copy of the messages to send: long tool results before the newest tool-result message are
 * cut to their first lines. The session keeps every result in full.
 */
export function trimToolResults(messages: readonly Message[]): Message[] {
  let last = -1;
  messages.forEach((m, i) => {
    if (m.role === "user" && Array.isArray(m.content) && m.content.some(isToolResult)) last = i;
  });
  if (last < 0) return [...messages];
  return messages.map((m, i) => {
    if (i >= last || m.role !== "user" || !Array.isArray(m.content)) return m;
    return { ...m, content: m.content.map((b) => (isToolResult(b) ? cutResult(b) : b)) };
  });
}

const hasContent = (m: Message) =>
  typeof m.content === "string" ? m.content !== "" : Array.isArray(m.content) && m.content.length > 0;

const UNANSWERED = JSON.stringify({ error: "The tool was not run: the turn ended before it." });

/**
 * Makes a stored conversation one the service accepts again, in the copy sent only: a reply
 * without content is left out (the service refuses empty messages), and tool uses that no result
 * answered (a reply cut off by its token limit, an interrupted turn) get an error result in the
 * message after them.
 */
export function repairForRequest(messages: readonly Message[]): Message[] {
  const out: Message[] = [];
  const kept = messages.filter(hasContent);
  for (let i = 0; i < kept.length; i++) {
    const m = kept[i];
    out.push(m);
    if (m.role !== "assistant" || !Array.isArray(m.content)) continue;
    const uses = m.content.filter(isToolUse);
    if (uses.length === 0) continue;
    const next = kept[i + 1];
    const answered = new Set(
      next && next.role === "user" && Array.isArray(next.content)
        ? next.content.filter(isToolResult).map((b) => b.tool_use_id)
        : [],
    );
    const missing: ToolResultBlock[] = uses
      .filter((u) => !answered.has(u.id))
      .map((u) => ({ type: "tool_result", tool_use_id: u.id, content: UNANSWERED }));
    if (missing.length === 0) continue;
    if (next && next.role === "user") {
      // Tool results must open the user message that follows the tool uses.
      const rest: ContentBlock[] = typeof next.content === "string" ? [{ type: "text", text: next.content }] : next.content;
      const results = rest.filter(isToolResult);
      const others = rest.filter((b) => !isToolResult(b));
      kept[i + 1] = { role: "user", content: [...results, ...missing, ...others] };
    } else {
      out.push({ role: "user", content: missing });
    }
  }
  return out;
}

/** The JSON text of one request: model, limit, system prompt, tools, and the messages to send. */
export function requestBody(messages: readonly Message[], model: string): string {
  return JSON.stringify({
    model,
    max_tokens: MAX_TOKENS,
    system: systemPrompt,
    tools: assistantTools,
    messages: repairForRequest(trimToolResults(messages)).map((m) => ({ role: m.role, content: m.content })),
  });
}

interface Reply {
  content?: unknown;
  stop_reason?: unknown;
  usage?: { input_tokens?: unknown; output_tokens?: unknown };
}

/**
 * Runs the model and its tool calls until the model stops asking for tools, at most 20 requests.
 * Rejects with the relay's text, or the parse error of a reply that is not JSON. `check` runs
 * before every request and every tool; what it throws ends the turn.
 */
export async function runAgentLoop(
  messages: readonly Message[],
  apiKey: string,
  model: string,
  onMessages?: (messages: Message[]) => void,
  onUsage?: (usage: TokenUsage) => void,
  check?: () => void,
): Promise<Message[]> {
  let list = [...messages];
  for (let request = 0; request < MAX_REQUESTS_PER_TURN; request++) {
    check?.();
    const text = await api.proxyAnthropic(apiKey, requestBody(list, model));
    const reply = parseJson(text) as Reply;
    if (reply === null || typeof reply !== "object") throw new Error("The reply is not a JSON object");
    if (reply.usage) {
      onUsage?.({
        inputTokens: Number(reply.usage.input_tokens ?? 0),
        outputTokens: Number(reply.usage.output_tokens ?? 0),
        model,
      });
    }
    const content = reply.content as Message["content"];
    list = [...list, { role: "assistant", content }];
    onMessages?.(list);
    if (reply.stop_reason !== "tool_use") break;

    const uses = Array.isArray(content) ? content.filter(isToolUse) : [];
    const results: ToolResultBlock[] = [];
    for (const use of uses) {
      check?.();
      let result: string;
      try {
        result = await executeTool(use.name, use.input);
      } catch (e) {
        result = JSON.stringify({ error: errorText(e) });
      }
      results.push({ type: "tool_result", tool_use_id: use.id, content: result });
    }
    list = [...list, { role: "user", content: results }];
    onMessages?.(list);
  }
  return list;
}
