// The assistant's panel state.
import { create } from "zustand";

interface AgentState {
  isOpen: boolean;
  isLoading: boolean;
  toggle: () => void;
  open: () => void;
  close: () => void;
}

export const useAgentStore = create<AgentState>((set, get) => ({
  isOpen: false,
  isLoading: false,
  toggle: () => set({ isOpen: !get().isOpen }),
  open: () => set({ isOpen: true }),
  close: () => set({ isOpen: false }),
}));
