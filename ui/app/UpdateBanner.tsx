// The strip that offers a newer release, checked once shortly after the page starts.
import { useCallback, useEffect, useState } from "react";
import { errorText, invoke } from "../base/halvo";

export const UPDATE_CHECK_DELAY_MS = 3000;

interface UpdateInfo {
  rid?: number;
  version: string;
  [key: string]: unknown;
}

export function useUpdateCheck() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      invoke<UpdateInfo | null>("plugin:updater|check").then(
        (info) => {
          if (live && info) setUpdate(info);
        },
        (e) => {
          if (live) setError(errorText(e));
        },
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  const installUpdate = useCallback(async () => {
    if (!update || installing) return;
    setInstalling(true);
    try {
      await invoke("plugin:updater|download_and_install", { rid: update.rid });
      await invoke("plugin:process|restart");
    } catch (e) {
      setInstalling(false);
      setError(errorText(e));
    }
  }, [update, installing]);

  const dismiss = useCallback(() => setUpdate(null), []);

  return { update, installing, error, installUpdate, dismiss };
}

export function UpdateBanner() {
  const { update, installing, installUpdate, dismiss } = useUpdateCheck();
  if (!update) return null;
  return (
    <div className="flex shrink-0 items-center justify-between gap-3 bg-blue-600/90 px-4 py-2 text-[13px] text-white">
      <span>Halvo {update.version} is available.</span>
      <div className="flex items-center gap-2">
        <button
          type="button"
          disabled={installing}
          onClick={() => void installUpdate()}
          className="cursor-pointer rounded bg-white/20 px-3 py-1 transition-colors hover:bg-white/30 disabled:opacity-50"
        >
          {installing ? "Installing…" : "Update & Restart"}
        </button>
        <button type="button" aria-label="Dismiss" onClick={dismiss} className="cursor-pointer rounded px-2 py-1 hover:bg-white/10">
          ✕
        </button>
      </div>
    </div>
  );
}
