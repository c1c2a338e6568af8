import { selectLibrarySyncing, useLibrarySyncStore } from "./librarySync";

/** A list's empty state: a line and, under it, what to do about it. */
export function EmptyText({ title, hint }: { title: string; hint?: string }) {
  return (
    <>
      <p className="text-[14px] text-themed-secondary">{title}</p>
      {hint && <p className="mt-1 text-[12px] text-themed-muted">{hint}</p>}
    </>
  );
}

export const SYNCING_TITLE = "Your library is being synced.";
export const SYNCING_HINT = "This list fills in when the sync is done.";

/**
 * The empty state of a list the library sync fills: while a sync runs (or is about to, right
 * after sign-in) the list is empty because the library is not there yet, and says so.
 */
export function LibraryEmptyText({ title, hint }: { title: string; hint?: string }) {
  const syncing = useLibrarySyncStore(selectLibrarySyncing);
  return syncing ? <EmptyText title={SYNCING_TITLE} hint={SYNCING_HINT} /> : <EmptyText title={title} hint={hint} />;
}
