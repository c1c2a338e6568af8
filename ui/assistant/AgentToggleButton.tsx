import { chordLabel } from "../base/keys";
import { useAgentStore } from "./agentStore";

// The toolbar button that opens and closes the assistant panel.
export function AgentToggleButton() {
  const isOpen = useAgentStore((s) => s.isOpen);
  const isLoading = useAgentStore((s) => s.isLoading);
  const toggle = useAgentStore((s) => s.toggle);
  return (
    <button
      type="button"
      title={`Cadenzo (${chordLabel("J")})`}
      data-active={isOpen}
      onClick={toggle}
      className="nav-item relative rounded-md p-1"
    >
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z" />
      </svg>
      {isLoading && <span className="absolute right-0 top-0 h-2 w-2 animate-pulse rounded-full bg-amber-400" />}
    </button>
  );
}
