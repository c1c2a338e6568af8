// The strip of short failure messages, above the player bar in the middle of the window. The frame
// mounts it once; every part of the page reaches it through the notice store.
import { selectNotices, useNoticeStore } from "../notices";

export function Notices() {
  const notices = useNoticeStore(selectNotices);
  return (
    // Always present, so that a screen reader hears each message as it comes.
    <div
      role="status"
      aria-live="polite"
      className="pointer-events-none fixed inset-x-0 bottom-24 z-50 flex flex-col items-center gap-2 px-4"
    >
      {notices.map((n) => (
        <div
          key={n.id}
          data-testid="notice"
          className="max-w-[560px] rounded-lg border border-themed bg-themed-tertiary px-4 py-2 text-[13px] text-themed-primary shadow-lg"
          style={{ borderLeft: "3px solid var(--error)" }}
        >
          {n.text}
        </div>
      ))}
    </div>
  );
}
