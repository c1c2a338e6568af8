import type { MouseEvent } from "react";
import { usePlayerStore } from "../player/playerStore";
import type { Song } from "../base/types";
import { useContextMenuStore } from "../base/widgets/ContextMenu";
import { usePaletteStore } from "../palette/paletteStore";

/** Opens a track's menu at the pointer in place of the browser's own. */
export function showTrackMenu(e: MouseEvent, song: Song): void {
  e.preventDefault();
  useContextMenuStore.getState().show(e.clientX, e.clientY, [
    { label: "Play Next", onClick: () => void usePlayerStore.getState().insertNextInQueue(song) },
    { label: "Add to Queue", onClick: () => void usePlayerStore.getState().addToQueue(song) },
    { label: "Tag…", onClick: () => usePaletteStore.getState().openPaletteTagStep(song) },
  ]);
}
