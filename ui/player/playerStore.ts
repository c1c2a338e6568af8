// Playback state as the page shows it.
import { create } from "zustand";
import { api } from "../shell/api";
import type { Song } from "../shell/types";

interface PlayerState {
  isPlaying: boolean;
  currentTrack: Song | null;
  pause: () => Promise<void>;
  resume: () => Promise<void>;
}

export const usePlayerStore = create<PlayerState>((set) => ({
  isPlaying: false,
  currentTrack: null,
  pause: async () => {
    set({ isPlaying: false });
    await api.pause();
  },
  resume: async () => {
    set({ isPlaying: true });
    await api.resume();
  },
}));
