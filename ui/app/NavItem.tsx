import type { ReactNode } from "react";

interface NavItemProps {
  children: ReactNode;
  icon: ReactNode;
  active: boolean;
  onClick: () => void;
  shortcutKey?: string;
  goMode: boolean;
  /** A key cap shown at all times (the search entry's chord). */
  trailing?: ReactNode;
}

export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <span className="inline-flex min-w-[18px] items-center justify-center rounded border border-themed bg-themed-tertiary px-1 font-mono text-[10px] text-themed-muted shadow-[0_1px_0_rgba(0,0,0,0.2)]">
      {children}
    </span>
  );
}

/** One sidebar entry: icon, label and, while go-mode is armed, its letter. */
export function NavItem({ children, icon, active, onClick, shortcutKey, goMode, trailing }: NavItemProps) {
  return (
    <button
      type="button"
      data-active={active}
      onClick={onClick}
      className="nav-item flex w-full items-center gap-[10px] rounded-md px-[10px] py-[7px] text-left text-[13px]"
    >
      {icon}
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {goMode && shortcutKey ? <KeyCap>{shortcutKey.toUpperCase()}</KeyCap> : trailing}
    </button>
  );
}
