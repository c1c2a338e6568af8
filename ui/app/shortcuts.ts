// The page-wide key handler: go-mode (g, then a letter), the Ctrl/Cmd chords, Escape and Space.
import { useAgentStore } from "../assistant/agentStore";
import { usePlayerStore } from "../player/playerStore";
import { usePaletteStore } from "../palette/paletteStore";
import { isTextTarget, ownsSpace } from "../base/keys";
import { useNavStore } from "../base/navStore";
import { GO_KEYS } from "./views";

export const GO_MODE_MS = 2000;

export interface ShortcutHandler {
  onKeyDown: (e: KeyboardEvent) => void;
  /** Cancels a pending go-mode timer. */
  dispose: () => void;
}

/** Builds the handler; `setGoMode` mirrors the armed flag for the sidebar's key caps. */
export function createShortcutHandler(setGoMode: (on: boolean) => void): ShortcutHandler {
  let armed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const disarm = () => {
    armed = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    setGoMode(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const mod = e.metaKey || e.ctrlKey;
    const inField = isTextTarget(e.target);

    if (armed && !mod) {
      e.preventDefault();
      disarm();
      if (!inField) {
        const view = GO_KEYS[e.key.toLowerCase()];
        if (view) useNavStore.getState().setView(view);
      }
      return;
    }

    if (e.key === "g" && !mod && !inField && !armed) {
      armed = true;
      setGoMode(true);
      timer = setTimeout(disarm, GO_MODE_MS);
      return;
    }

    if (mod && e.key === "k") {
      e.preventDefault();
      usePaletteStore.getState().togglePalette();
    } else if (mod && e.key === "j") {
      e.preventDefault();
      useAgentStore.getState().toggle();
    } else if (mod && e.key === "[") {
      e.preventDefault();
      useNavStore.getState().goBack();
    } else if (mod && e.key === "]") {
      e.preventDefault();
      useNavStore.getState().goForward();
    } else if (e.key === "Escape") {
      if (armed) disarm();
      usePaletteStore.getState().closePalette();
      useAgentStore.getState().close();
    } else if (e.code === "Space") {
      // A drop-down, switch, slider or keyboard-focused button does its own job with Space.
      if (ownsSpace(e.target)) return;
      e.preventDefault();
      const player = usePlayerStore.getState();
      if (!player.currentTrack) return;
      const action = player.isPlaying ? player.pause() : player.resume();
      action.catch((err) => console.error("Playback error:", err));
    }
  };

  return {
    onKeyDown,
    dispose: () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      armed = false;
    },
  };
}
