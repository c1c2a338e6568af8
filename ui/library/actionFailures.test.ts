import { beforeEach, describe, expect, it, vi } from "vitest";
import { useNoticeStore } from "../base/notices";
import { flush, installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { rateAlbum } from "./albumPage";
import { playAlbum } from "./playAlbum";
import { removeTrackTag } from "./rowTags";

const REASON = "HTTP error: connection refused";

beforeEach(() => {
  resetFrameStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("library actions that fail", () => {
  it.each([
    ["rating an album", () => rateAlbum("al", 4), "set_rating", "Could not save the rating"],
    ["removing a tag", () => removeTrackTag("t", "Stormy"), "remove_playlist_tag", "Could not remove the tag"],
    ["playing an album from its card", () => playAlbum("al"), "get_album", "Could not play"],
  ])("%s says so with the reason", async (_name, act, cmd, what) => {
    installBridge({
      [cmd]: () => {
        throw REASON;
      },
    });
    await act();
    await flush();
    expect(useNoticeStore.getState().notices.map((n) => n.text)).toEqual([`${what}: ${REASON}`]);
  });
});
