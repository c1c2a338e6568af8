// The chat panel at the window's right edge; its content exists only while open.
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ClockIcon, PlusIcon, SendIcon, XIcon } from "../base/icons";
import { useNavStore } from "../base/navStore";
import { useSettingsStore } from "../base/settingsStore";
import { ErrorBoundary } from "../base/widgets/ErrorBoundary";
import { useAgentStore } from "./agentStore";
import { buildDisplayItems, type ToolChip } from "./displayItems";
import { assistantModels } from "../base/models";

// Replies render Markdown, whose parser comes in a chunk of its own: loaded when the panel first
// opens, so neither the start nor a session that never opens the panel pays for it.
const loadReplyBubble = () => import("./ReplyBubble");
const ReplyBubble = lazy(() => loadReplyBubble().then((m) => ({ default: m.ReplyBubble })));

const INPUT_MAX_HEIGHT = 120;
const ICON_BUTTON = "rounded-md p-1.5 text-themed-muted hover:bg-themed-hover hover:text-themed-primary";

export function AgentPanel() {
  const isOpen = useAgentStore((s) => s.isOpen);
  // Closed, nothing of it shows: its border goes too, or it would stay a pixel wide.
  return (
    <div
      className={`h-full shrink-0 overflow-hidden bg-themed-secondary transition-[width] duration-200 ease-out ${isOpen ? "border-l border-themed" : ""}`}
      style={{ width: isOpen ? 384 : 0 }}
      data-testid="agent-panel"
    >
      {isOpen && (
        <ErrorBoundary message="The assistant ran into a problem and cannot be shown.">
          <PanelContent />
        </ErrorBoundary>
      )}
    </div>
  );
}

function PanelContent() {
  const [showHistory, setShowHistory] = useState(false);
  const apiKey = useSettingsStore((s) => s.anthropicApiKey);
  useEffect(() => {
    void loadReplyBubble();
  }, []);
  return (
    <div className="flex h-full w-[384px] flex-col">
      <Header onToggleHistory={() => setShowHistory((v) => !v)} />
      {showHistory && <SessionList onChosen={() => setShowHistory(false)} />}
      <Messages hasKey={apiKey !== ""} />
      {apiKey !== "" && <Composer />}
    </div>
  );
}

function Header({ onToggleHistory }: { onToggleHistory: () => void }) {
  const model = useSettingsStore((s) => s.cadenzoModel);
  const setModel = useSettingsStore((s) => s.setCadenzoModel);
  const newSession = useAgentStore((s) => s.newSession);
  const close = useAgentStore((s) => s.close);
  return (
    <div className="flex items-center gap-1 border-b border-themed px-2 py-2">
      <button type="button" title="Chat history" aria-label="Chat history" onClick={onToggleHistory} className={ICON_BUTTON}>
        <ClockIcon />
      </button>
      <span className="mr-auto px-1 text-[14px] font-semibold text-themed-primary">Cadenzo</span>
      <select
        aria-label="Model"
        value={model}
        onChange={(e) => setModel(e.target.value)}
        className="rounded-md border border-themed bg-themed-tertiary py-1 pl-1.5 pr-6 text-[12px] text-themed-secondary"
      >
        {assistantModels.map((m) => (
          <option key={m.id} value={m.id}>
            {m.label}
          </option>
        ))}
      </select>
      <button type="button" title="New chat" aria-label="New chat" onClick={() => newSession()} className={ICON_BUTTON}>
        <PlusIcon />
      </button>
      <button type="button" title="Close" aria-label="Close" onClick={close} className={ICON_BUTTON}>
        <XIcon />
      </button>
    </div>
  );
}

function SessionList({ onChosen }: { onChosen: () => void }) {
  const sessions = useAgentStore((s) => s.sessions);
  const activeId = useAgentStore((s) => s.activeSessionId);
  const setActive = useAgentStore((s) => s.setActiveSession);
  const remove = useAgentStore((s) => s.deleteSession);
  return (
    <div className="max-h-[40%] overflow-y-auto border-b border-themed py-1" data-testid="session-list">
      {sessions.length === 0 ? (
        <p className="px-3 py-2 text-[12px] text-themed-muted">No chats yet</p>
      ) : (
        sessions.map((s) => (
          <div
            key={s.id}
            data-active={s.id === activeId}
            className="group flex cursor-pointer items-center gap-2 px-3 py-1.5 text-[13px] text-themed-secondary hover:bg-themed-hover data-[active=true]:bg-themed-hover data-[active=true]:text-themed-primary"
            onClick={() => {
              setActive(s.id);
              onChosen();
            }}
          >
            <span className="min-w-0 flex-1 truncate">{s.title}</span>
            <button
              type="button"
              aria-label="Delete chat"
              className="text-themed-muted hover:text-themed-primary"
              onClick={(e) => {
                e.stopPropagation();
                remove(s.id);
              }}
            >
              ×
            </button>
          </div>
        ))
      )}
    </div>
  );
}

function Chip({ chip }: { chip: ToolChip }) {
  return (
    <span
      data-running={chip.running}
      className={
        chip.running
          ? "inline-flex items-center gap-1.5 rounded-full bg-themed-accent/15 px-2 py-0.5 text-[11px] text-themed-accent"
          : "inline-flex items-center gap-1.5 rounded-full bg-themed-tertiary px-2 py-0.5 text-[11px] text-themed-muted"
      }
    >
      {chip.running ? <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-current" /> : <span aria-hidden="true">✓</span>}
      {chip.label}
      {chip.detail !== "" && <span className="opacity-60">({chip.detail})</span>}
    </span>
  );
}

function Messages({ hasKey }: { hasKey: boolean }) {
  const session = useAgentStore((s) => s.sessions.find((x) => x.id === s.activeSessionId));
  const isLoading = useAgentStore((s) => s.isLoading);
  const close = useAgentStore((s) => s.close);
  const setView = useNavStore((s) => s.setView);
  const messages = useMemo(() => session?.messages ?? [], [session]);
  const items = useMemo(() => buildDisplayItems(messages, isLoading), [messages, isLoading]);
  const area = useRef<HTMLDivElement>(null);

  // Scrolls this area alone; scrolling an element into view would also move the panel's
  // clipped ancestors.
  useEffect(() => {
    const el = area.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [messages.length, items.length, isLoading]);

  return (
    <div ref={area} className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto overflow-x-hidden px-3 py-3" data-testid="agent-messages">
      {!hasKey && (
        <div className="flex h-full items-center justify-center px-4 text-center text-[13px] text-themed-muted">
          <p>
            Add your Anthropic API key in{" "}
            <button
              type="button"
              className="text-themed-accent underline"
              onClick={() => {
                close();
                setView("settings");
              }}
            >
              Settings
            </button>{" "}
            to enable Cadenzo.
          </p>
        </div>
      )}
      {hasKey && items.length === 0 && !isLoading && (
        <p className="px-4 py-8 text-center text-[13px] text-themed-muted">
          Ask me to explore your library, find songs, or organize tracks with tags.
        </p>
      )}
      {items.map((item, i) => {
        if (item.kind === "user") {
          return (
            <div key={i} className="max-w-[85%] self-end whitespace-pre-wrap rounded-lg bg-themed-accent px-3 py-2 text-[13px] text-white [overflow-wrap:anywhere]" data-testid="user-bubble">
              {item.text}
            </div>
          );
        }
        if (item.kind === "chips") {
          return (
            <div key={i} className="flex flex-wrap gap-1 self-start" data-testid="chip-row">
              {item.chips.map((c) => (
                <Chip key={c.id} chip={c} />
              ))}
            </div>
          );
        }
        return (
          <Suspense key={i} fallback={<ReplyPlaceholder />}>
            <ReplyBubble text={item.text} />
          </Suspense>
        );
      })}
      {isLoading && (
        <div className="flex gap-1 self-start rounded-lg bg-themed-tertiary px-3 py-2.5" data-testid="typing">
          {[0, 200, 400].map((delay) => (
            <span key={delay} className="typing-dot h-1.5 w-1.5 rounded-full bg-current text-themed-muted" style={{ animationDelay: `${delay}ms` }} />
          ))}
        </div>
      )}
    </div>
  );
}

// An empty reply bubble while the Markdown chunk loads.
function ReplyPlaceholder() {
  return <div className="h-[34px] w-24 self-start rounded-lg bg-themed-tertiary" aria-busy="true" />;
}

function Composer() {
  const [text, setText] = useState("");
  const isLoading = useAgentStore((s) => s.isLoading);
  const activeId = useAgentStore((s) => s.activeSessionId);
  const sendMessage = useAgentStore((s) => s.sendMessage);
  const box = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, INPUT_MAX_HEIGHT)}px`;
  }, [text]);

  useEffect(() => {
    if (isLoading) return;
    const frame = requestAnimationFrame(() => box.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [isLoading, activeId]);

  const send = () => {
    const trimmed = text.trim();
    if (trimmed === "" || isLoading) return;
    setText("");
    void sendMessage(trimmed);
  };

  return (
    <div className="flex items-end gap-2 border-t border-themed p-2">
      <textarea
        ref={box}
        rows={1}
        value={text}
        disabled={isLoading}
        placeholder="Ask about your music..."
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
        className="max-h-[120px] min-h-[34px] flex-1 resize-none rounded-md border border-themed bg-themed-tertiary px-2.5 py-1.5 text-[13px] text-themed-primary outline-none focus:border-themed-accent disabled:opacity-60"
      />
      <button
        type="button"
        aria-label="Send"
        disabled={isLoading || text.trim() === ""}
        onClick={send}
        className="rounded-md bg-themed-accent p-2 text-white disabled:opacity-40"
      >
        <SendIcon size={14} />
      </button>
    </div>
  );
}
