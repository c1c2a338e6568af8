// What the panel shows of a session: user bubbles, rows of tool chips and reply bubbles, and the
// action links a reply may hold.
import type { ContentBlock, Message, ToolUseBlock } from "./agentLoop";

const toolLabels: Readonly<Record<string, string>> = {
  get_now_playing: "Checking now playing",
  search_tracks: "Searching library",
  get_albums: "Loading albums",
  get_artists: "Loading artists",
  get_genres: "Loading genres",
  get_album_detail: "Loading album details",
  get_artist_detail: "Loading artist details",
  get_tracks_by_rating: "Loading rated tracks",
  get_songs_by_genre: "Loading genre tracks",
  list_playlists: "Loading playlists",
  get_playlist_tracks: "Loading playlist tracks",
  find_similar_tracks: "Finding similar tracks",
  apply_tag: "Applying tag",
  apply_tag_bulk: "Tagging tracks",
};

export interface ToolChip {
  id: string;
  label: string;
  /** The query, tag or genre the tool was called with, or "". */
  detail: string;
  running: boolean;
}

export type DisplayItem =
  | { kind: "user"; text: string }
  | { kind: "reply"; text: string }
  | { kind: "chips"; chips: ToolChip[] };

/** The chip's label: the tool's own label, or its name. A name comes from the model's reply, so
 * only the table's own entries count ("constructor" or "__proto__" would find Object's). */
function toolLabel(name: unknown): string {
  const key = String(name);
  return Object.hasOwn(toolLabels, key) ? toolLabels[key] : key;
}

const blocksOf = (m: Message): ContentBlock[] => (Array.isArray(m.content) ? m.content : []);

function chipDetail(input: unknown): string {
  if (input === null || typeof input !== "object") return "";
  const i = input as Record<string, unknown>;
  for (const key of ["query", "tag_name", "genre"]) {
    const v = i[key];
    if (typeof v === "string" && v !== "") return v;
  }
  return "";
}

export function buildDisplayItems(messages: readonly Message[], isLoading: boolean): DisplayItem[] {
  const answered = new Set<string>();
  for (const m of messages) {
    if (m.role !== "user") continue;
    for (const b of blocksOf(m)) if (b.type === "tool_result") answered.add(String(b.tool_use_id));
  }
  const items: DisplayItem[] = [];
  for (const m of messages) {
    if (m.role === "user") {
      if (typeof m.content === "string") items.push({ kind: "user", text: m.content });
      continue;
    }
    if (typeof m.content === "string") {
      if (m.content.trim() !== "") items.push({ kind: "reply", text: m.content });
      continue;
    }
    let chips: ToolChip[] = [];
    for (const b of blocksOf(m)) {
      if (b === null || typeof b !== "object") continue;
      if (b.type === "tool_use") {
        const use = b as ToolUseBlock;
        chips.push({
          id: String(use.id),
          label: toolLabel(use.name),
          detail: chipDetail(use.input),
          running: isLoading && !answered.has(String(use.id)),
        });
      } else if (b.type === "text" && typeof b.text === "string" && b.text.trim() !== "") {
        if (chips.length > 0) items.push({ kind: "chips", chips });
        chips = [];
        items.push({ kind: "reply", text: b.text });
      }
    }
    if (chips.length > 0) items.push({ kind: "chips", chips });
  }
  return items;
}

export const actionTypes = ["open_playlist", "open_album", "open_artist", "open_genre", "play_track"] as const;
export type ActionType = (typeof actionTypes)[number];

export interface ActionLink {
  type: ActionType;
  id: string;
  label: string;
}

const MENTION = new RegExp(`\\{\\{(?:${actionTypes.join("|")}):`);
const LINK = new RegExp(`\\{\\{(${actionTypes.join("|")}):([^:}]+):([^}]+)\\}\\}`, "g");
export const PLACEHOLDER = /\uFFFC(\d+)\uFFFC/;

/**
 * The text with its n-th action link replaced by U+FFFC, n, U+FFFC, and the links in order; null
 * when the text holds no complete link (it then renders as an ordinary reply).
 */
export function extractActionLinks(text: string): { text: string; links: ActionLink[] } | null {
  if (!MENTION.test(text)) return null;
  const links: ActionLink[] = [];
  const replaced = text.replace(LINK, (_m, type: ActionType, id: string, label: string) => {
    links.push({ type, id, label });
    return `\uFFFC${links.length - 1}\uFFFC`;
  });
  return links.length === 0 ? null : { text: replaced, links };
}
