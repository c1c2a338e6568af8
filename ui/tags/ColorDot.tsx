import { dotColorClass } from "./tagColors";

/** A small circle in a tag colour. */
export function ColorDot({ color }: { color: string | null | undefined }) {
  return <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${dotColorClass(color)}`} />;
}
