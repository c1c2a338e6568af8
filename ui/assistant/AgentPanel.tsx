import { useAgentStore } from "./agentStore";

// The chat panel at the window's right edge; its content exists only while open.
export function AgentPanel() {
  const isOpen = useAgentStore((s) => s.isOpen);
  return (
    <div
      className="h-full shrink-0 overflow-hidden border-l border-themed bg-themed-secondary transition-[width] duration-200 ease-out"
      style={{ width: isOpen ? 384 : 0 }}
      data-testid="agent-panel"
    />
  );
}
