// Which track the user points at: the row with the keyboard focus in a track list, or the row
// under the mouse. The command palette tags that track.
import { create } from "zustand";
import { onAccountSwitch } from "../base/account";
import type { Song } from "../base/types";

export interface SelectionState {
  keyboardTarget: Song | null;
  hoverTarget: Song | null;
  setKeyboardTarget: (track: Song | null) => void;
  setHoverTarget: (track: Song | null) => void;
}

export const useSelectionStore = create<SelectionState>((set) => ({
  keyboardTarget: null,
  hoverTarget: null,
  setKeyboardTarget: (track) => set({ keyboardTarget: track }),
  setHoverTarget: (track) => set({ hoverTarget: track }),
}));

/** The track a tag goes to: the keyboard's row before the mouse's. */
export const selectTagTarget = (s: SelectionState): Song | null => s.keyboardTarget ?? s.hoverTarget;

onAccountSwitch(() => useSelectionStore.setState({ keyboardTarget: null, hoverTarget: null }));
