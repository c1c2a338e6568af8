import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNavStore } from "../base/navStore";
import { useNoticeStore } from "../base/notices";
import type { CachedTrack, PlaylistSummary } from "../base/types";
import { flush, installBridge, type FakeBridge, type Handler } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { playlistSubtitle, PlaylistsView } from "./PlaylistsView";
import { reportTagsChanged, useTagsStore } from "../tags/tagsStore";

let bridge: FakeBridge;
let playlists: PlaylistSummary[];
const tracks: Record<string, CachedTrack[]> = {
  p1: [{ id: "t1", title: "So What" }, { id: "t2", title: "Freddie Freeloader" }],
  p2: [],
};

function install(extra: Record<string, Handler> = {}) {
  bridge = installBridge({
    list_cached_playlists: () => playlists.map((p) => ({ ...p })),
    get_cached_playlist_tracks: (a) => tracks[a.playlistId as string] ?? [],
    get_cached_tags_for_tracks: () => [],
    rename_playlist: (a) => {
      playlists = playlists.map((p) => (p.id === a.playlistId ? { ...p, name: a.name as string } : p));
      return null;
    },
    set_playlist_color: () => null,
    delete_playlist: (a) => {
      playlists = playlists.filter((p) => p.id !== a.playlistId);
      return null;
    },
    ...extra,
  });
}

const changed = vi.fn();
let unsubscribe: () => void;

async function show() {
  render(<PlaylistsView />);
  await act(() => flush());
}

const heading = () => screen.getByTitle("Double-click to rename").textContent;
const rowNames = () => [...document.querySelectorAll("[data-playlist-row]")].map((r) => r.textContent);
const click = async (el: Element) => {
  await act(async () => {
    fireEvent.click(el);
    await flush();
  });
};

beforeEach(() => {
  resetFrameStores();
  // Room for the track list's rows.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(520);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
  playlists = [
    { id: "p2", name: "road trip", song_count: 0 },
    { id: "p1", name: "Jazz Nights", color: "red", song_count: 2 },
  ];
  install();
  changed.mockClear();
  unsubscribe = useTagsStore.subscribe(changed);
});
afterEach(() => {
  unsubscribe();
  cleanup();
  vi.restoreAllMocks();
});

describe("playlists view", () => {
  it.each([
    [1, false, "1 track"],
    [50, true, "50 tracks · scroll for more"],
  ])("a list of %i (more: %s) is headed %j", (n, more, text) => {
    expect(playlistSubtitle(n, more)).toBe(text);
  });

  it("lists playlists by name and opens one as its track list", async () => {
    await show();
    expect(rowNames()).toEqual(["Jazz Nights2 tracks", "road trip0 tracks"]);
    expect(screen.getByText("Use J/K to navigate playlists, Enter to select.")).toBeTruthy();
    await click(screen.getByText("Jazz Nights"));
    expect(screen.getByText("So What")).toBeTruthy();
    expect(screen.getAllByText("2 tracks")).toHaveLength(2);
    expect(bridge.callsOf("get_cached_playlist_tracks")[0]).toEqual({ playlistId: "p1", offset: 0, limit: 50 });
    await click(screen.getByText("road trip"));
    expect(screen.getByText("No tracks in this playlist (or they are not in your local library cache yet).")).toBeTruthy();
  });

  it("shows the empty text without playlists, also when loading fails", async () => {
    install({ list_cached_playlists: () => { throw "offline"; } });
    await show();
    expect(screen.getByText(/No playlists in the local cache yet/)).toBeTruthy();
    expect(screen.getByText("Select a playlist on the left.")).toBeTruthy();
  });

  it("selects a playlist asked for by name in another letter case", async () => {
    useNavStore.getState().navigateToPlaylist("ROAD TRIP");
    await show();
    expect(document.querySelector('[data-playlist-row="p2"]')!.getAttribute("aria-current")).toBe("true");
    expect(heading()).toBe("road trip");
  });

  it("walks the list with j/k and selects with Enter", async () => {
    await show();
    fireEvent.keyDown(window, { key: "j" });
    expect(await screen.findByText("Use J/K to navigate playlists, Enter to select.")).toBeTruthy();
    fireEvent.keyDown(window, { key: "j" });
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter" });
      await flush();
    });
    expect(heading()).toBe("road trip");
  });

  it("Escape in the track list hands the keys back to the playlist list", async () => {
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "j" });
    fireEvent.keyDown(window, { key: "j" });
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter" });
      await flush();
    });
    expect(heading()).toBe("road trip");
  });

  it.each([
    ["  Jazz Nights  ", null],
    ["   ", null],
    ["jazz nights", "jazz nights"],
    [" Late Jazz ", "Late Jazz"],
  ])("renaming to %j sends %j", async (text, sent) => {
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.click(screen.getByTitle("Rename playlist"));
    const box = screen.getByRole("textbox", { name: "Playlist name" });
    fireEvent.change(box, { target: { value: text } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
      fireEvent.blur(box);
      await flush();
    });
    expect(bridge.callsOf("rename_playlist")).toEqual(sent === null ? [] : [{ playlistId: "p1", name: sent }]);
    expect(changed).toHaveBeenCalledTimes(sent === null ? 0 : 1);
    if (sent !== null) expect(heading()).toBe(sent);
  });

  it("Escape cancels a rename; a failed rename is logged and keeps the name", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    install({ rename_playlist: () => { throw "Not connected"; } });
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.doubleClick(screen.getByTitle("Double-click to rename"));
    let box = screen.getByRole("textbox", { name: "Playlist name" });
    fireEvent.change(box, { target: { value: "X" } });
    fireEvent.keyDown(box, { key: "Escape" });
    expect(bridge.callsOf("rename_playlist")).toEqual([]);
    fireEvent.click(screen.getByTitle("Rename playlist"));
    box = screen.getByRole("textbox", { name: "Playlist name" });
    fireEvent.change(box, { target: { value: "X" } });
    await act(async () => {
      fireEvent.blur(box);
      await flush();
    });
    expect(err).toHaveBeenCalledWith("rename playlist failed", "Not connected");
    expect(heading()).toBe("Jazz Nights");
    expect(changed).not.toHaveBeenCalled();
  });

  it("a rename refused because another client deleted the playlist drops it from the list", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const gone = "Playlist 'Jazz Nights' no longer exists on the server";
    install({
      rename_playlist: () => {
        playlists = playlists.filter((p) => p.id !== "p1");
        throw gone;
      },
    });
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.click(screen.getByTitle("Rename playlist"));
    const box = screen.getByRole("textbox", { name: "Playlist name" });
    fireEvent.change(box, { target: { value: "Late Jazz" } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
      await flush();
    });
    expect(rowNames()).toEqual(["road trip0 tracks"]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(useNoticeStore.getState().notices.map((n) => n.text)).toEqual([`Could not rename the playlist: ${gone}`]);
  });

  it("recolours through the menu with the current colour marked", async () => {
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.click(screen.getByTitle("Change color"));
    const swatches = [...screen.getByRole("menu").querySelectorAll("button")];
    expect(swatches.map((s) => s.title)).toHaveLength(9);
    expect(swatches.filter((s) => s.dataset.current === "true").map((s) => s.title)).toEqual(["Red"]);
    await click(screen.getByTitle("Teal"));
    expect(bridge.callsOf("set_playlist_color")).toEqual([{ playlistId: "p1", color: "teal" }]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("deletes the selected playlist after confirmation and returns to the list", async () => {
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.click(screen.getByTitle("Delete playlist"));
    await click(screen.getByText("No"));
    expect(bridge.callsOf("delete_playlist")).toEqual([]);
    fireEvent.click(screen.getByTitle("Delete playlist"));
    expect(screen.getByText("Delete?")).toBeTruthy();
    await click(screen.getByText("Yes"));
    expect(bridge.callsOf("delete_playlist")).toEqual([{ playlistId: "p1" }]);
    expect(rowNames()).toEqual(["road trip0 tracks"]);
    expect(screen.getByText("Use J/K to navigate playlists, Enter to select.")).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the colour menu", "Change color", () => screen.queryByRole("menu"), "Teal"],
    ["the delete question", "Delete playlist", () => screen.queryByText("Delete?"), "No"],
  ])("Escape closes %s alone, the focus back on its button, and nothing is changed", async (_name, opener, open, inside) => {
    await show();
    await click(screen.getByText("Jazz Nights"));
    fireEvent.click(screen.getByTitle(opener));
    expect(open()).toBeTruthy();
    screen.getByText((_t, el) => el?.tagName === "BUTTON" && (el.getAttribute("title") === inside || el.textContent === inside)).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(open()).toBeNull();
    expect(document.activeElement).toBe(screen.getByTitle(opener));
    // The one press did not also hand the keys back to the playlist list: j walks the tracks.
    act(() => void fireEvent.keyDown(window, { key: "j" }));
    expect(document.querySelector("[data-track-row][data-focused=true]")).toBeTruthy();
    expect(bridge.callsOf("set_playlist_color")).toEqual([]);
    expect(bridge.callsOf("delete_playlist")).toEqual([]);
  });

  it("reloads its list when tags change elsewhere", async () => {
    await show();
    playlists = [...playlists, { id: "p3", name: "Added" }];
    await act(async () => {
      reportTagsChanged();
      await flush();
    });
    expect(rowNames()[0]).toBe("Added");
  });
});
