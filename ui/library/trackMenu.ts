import type { MouseEvent } from "react";
import { usePlayerStore } from "../player/playerStore";
import type { Song } from "../base/types";
import { useContextMenuStore } from "../base/widgets/ContextMenu";
import { usePaletteStore } from "../palette/paletteStore";

function trackMenuItems(song: Song) {
  return [
    { label: "Play Next", onClick: () => void usePlayerStore.getState().insertNextInQueue(song) },
    { label: "Add to Queue", onClick: () => void usePlayerStore.getState().addToQueue(song) },
    { label: "Tag…", onClick: () => usePaletteStore.getState().openPaletteTagStep(song) },
  ];
}

/** Opens a track's menu at the pointer in place of the browser's own. */
export function showTrackMenu(e: MouseEvent, song: Song): void {
  e.preventDefault();
  useContextMenuStore.getState().show(e.clientX, e.clientY, trackMenuItems(song));
}

/**
 * Opens the menu of a list's row from the keyboard (Shift+F10, the Menu key), under the start of
 * the row (found in `list` by its keyboard place), with the focus on its first item.
 */
export function showRowTrackMenu(list: ParentNode | null | undefined, index: number, song: Song | null | undefined): void {
  if (!song) return;
  const box = list?.querySelector(`[data-kbd-idx="${index}"]`)?.getBoundingClientRect();
  const x = box ? box.left + 24 : window.innerWidth / 2;
  const y = box ? box.bottom : window.innerHeight / 2;
  useContextMenuStore.getState().show(x, y, trackMenuItems(song), true);
}
