// The tag colours a playlist can carry, in the order the colour menu shows them. A colour is
// drawn through the classes "pill-color-<key>" (a tag pill) and "tag-dot-<key>" (a dot or
// swatch), which the theme fills in.

export const tagColors = [
  { key: "default", label: "Default" },
  { key: "red", label: "Red" },
  { key: "orange", label: "Orange" },
  { key: "yellow", label: "Yellow" },
  { key: "green", label: "Green" },
  { key: "blue", label: "Blue" },
  { key: "purple", label: "Purple" },
  { key: "pink", label: "Pink" },
  { key: "teal", label: "Teal" },
] as const;

export type TagColorKey = (typeof tagColors)[number]["key"];

const KEYS: ReadonlySet<string> = new Set(tagColors.map((c) => c.key));

const known = (color: string | null | undefined) => (color && KEYS.has(color) ? color : "default");

/** The pill class of a colour key; an absent or unknown key is drawn as "default". */
export function pillColorClass(color: string | null | undefined): string {
  return `pill-color-${known(color)}`;
}

/** The class of a colour key's dot or swatch; an absent or unknown key is drawn as "default". */
export function dotColorClass(color: string | null | undefined): string {
  return `tag-dot-${known(color)}`;
}
