// What the album and artist pages share: the album's stars, and the rows' keyboard focus and
// pointer feeding the track the palette tags.
import { useCallback, useEffect, type MouseEvent, type RefObject } from "react";
import { api } from "../base/api";
import { useNavStore } from "../base/navStore";
import { reportFailure } from "../base/notices";
import type { Song } from "../base/types";
import { useListKeyboardNav } from "../base/widgets/useListKeyboardNav";
import { useSelectionStore } from "../palette/selectionStore";
import { showRowTrackMenu } from "./trackMenu";

/** Saves an album's stars and shows them; a failure is logged and changes nothing. */
export async function rateAlbum(albumId: string, rating: number): Promise<void> {
  try {
    await api.setRating(albumId, rating);
  } catch (e) {
    console.error("Failed to save album rating:", e);
    reportFailure("Could not save the rating", e);
    return;
  }
  useNavStore.getState().updateAlbumRating(albumId, rating);
}

/**
 * j/k/Enter over the page's rows in order, Shift+F10 and the Menu key for the focused row's menu;
 * the focused or entered row's track becomes the hover target, and the pointer over the page but
 * off every row clears it (as does leaving the page).
 */
export function useTrackRowsNav(tracks: readonly Song[], onActivate: (index: number) => void, scrollRef: RefObject<HTMLElement | null>) {
  const setHoverTarget = useSelectionStore((s) => s.setHoverTarget);

  const nav = useListKeyboardNav({
    itemCount: tracks.length,
    onActivate,
    scrollRef,
    onMenu: (i) => showRowTrackMenu(scrollRef.current, i, tracks[i]),
    onFocusChange: (i) => setHoverTarget(tracks[i] ?? null),
  });
  const { getItemProps, handleMouseMove } = nav;

  const onEnter = useCallback(
    (index: number) => {
      getItemProps(index).onMouseEnter();
      setHoverTarget(tracks[index] ?? null);
    },
    [getItemProps, setHoverTarget, tracks],
  );

  const onMouseMove = useCallback(
    (e: MouseEvent) => {
      handleMouseMove();
      if (!(e.target instanceof Element && e.target.closest("[data-track-row]"))) {
        if (useSelectionStore.getState().hoverTarget !== null) setHoverTarget(null);
      }
    },
    [handleMouseMove, setHoverTarget],
  );

  useEffect(() => () => useSelectionStore.getState().setHoverTarget(null), []);

  return { focusIndex: nav.focusIndex, isKeyboardNav: nav.isKeyboardNav, onEnter, onMouseMove };
}
