/** A list's empty state: a line and, under it, what to do about it. */
export function EmptyText({ title, hint }: { title: string; hint?: string }) {
  return (
    <>
      <p className="text-[14px] text-themed-secondary">{title}</p>
      {hint && <p className="mt-1 text-[12px] text-themed-muted">{hint}</p>}
    </>
  );
}
