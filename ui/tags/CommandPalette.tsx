// The search and tagging overlay; renders nothing while closed.
export function CommandPalette() {
  return null;
}
