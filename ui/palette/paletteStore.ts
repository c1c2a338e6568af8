// Opens and closes the command palette, also straight in its tag step for one track.
import { create } from "zustand";
import type { Song } from "../base/types";
import { useSelectionStore } from "./selectionStore";

export interface PaletteState {
  open: boolean;
  /** Set by `openPaletteTagStep`; the palette clears it once it has switched to the tag step. */
  startInTagStep: boolean;
  openPalette: () => void;
  openPaletteTagStep: (track: Song) => void;
  closePalette: () => void;
  togglePalette: () => void;
}

export const usePaletteStore = create<PaletteState>((set, get) => ({
  open: false,
  startInTagStep: false,
  openPalette: () => set({ open: true, startInTagStep: false }),
  openPaletteTagStep: (track) => {
    useSelectionStore.getState().setKeyboardTarget(track);
    set({ open: true, startInTagStep: true });
  },
  closePalette: () => set({ open: false, startInTagStep: false }),
  togglePalette: () => set(get().open ? { open: false, startInTagStep: false } : { open: true, startInTagStep: false }),
}));

export const selectPaletteOpen = (s: PaletteState) => s.open;
