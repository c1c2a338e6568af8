// Opens and closes the command palette.
import { create } from "zustand";

interface PaletteState {
  open: boolean;
  startInTagStep: boolean;
  openPalette: () => void;
  closePalette: () => void;
  togglePalette: () => void;
}

export const usePaletteStore = create<PaletteState>((set, get) => ({
  open: false,
  startInTagStep: false,
  openPalette: () => set({ open: true, startInTagStep: false }),
  closePalette: () => set({ open: false, startInTagStep: false }),
  togglePalette: () => (get().open ? set({ open: false, startInTagStep: false }) : set({ open: true, startInTagStep: false })),
}));
