// A strip with what the last sign-in found that the user must know, such as a damaged library
// file that was set aside; it stays until dismissed.
import { selectSignInNotice, useSessionStore } from "../settings/sessionStore";

export function SignInNotice() {
  const notice = useSessionStore(selectSignInNotice);
  const dismiss = useSessionStore((s) => s.dismissNotice);
  if (!notice) return null;
  return (
    <div
      role="status"
      data-testid="sign-in-notice"
      className="flex shrink-0 items-center justify-between gap-3 border-b border-themed bg-themed-tertiary px-4 py-2 text-[13px] text-themed-primary"
    >
      <span className="min-w-0 break-words">{notice}</span>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={dismiss}
        className="shrink-0 cursor-pointer rounded px-2 py-1 text-themed-muted hover:bg-themed-hover hover:text-themed-primary"
      >
        ✕
      </button>
    </div>
  );
}
