import { beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../testing/bridge";
import { resetFrameStores } from "../testing/stores";
import { useLibraryStore } from "./libraryStore";

const library = () => useLibraryStore.getState();

beforeEach(() => {
  resetFrameStores();
  vi.restoreAllMocks();
});

describe("lists", () => {
  it.each([
    ["newest by default", undefined, "newest"],
    ["the given type", "recent", "recent"],
  ])("loadAlbums asks for %s", async (_n, type, sent) => {
    const bridge = installBridge({ get_album_list: () => [{ id: "a", name: "A" }] });
    await library().loadAlbums(type);
    expect(bridge.callsOf("get_album_list")).toEqual([{ listType: sent, size: 100, offset: 0 }]);
    expect(library().albums).toEqual([{ id: "a", name: "A" }]);
  });

  it.each([
    ["albums", "get_album_list", () => library().loadAlbums("recent"), () => library().albums],
    ["artists", "get_artists", () => library().loadArtists(), () => library().artists],
  ])("the %s of the newest request stay when an earlier answer comes last", async (_n, cmd, load, list) => {
    const pending: ((v: unknown) => void)[] = [];
    installBridge({ [cmd]: () => new Promise((r) => pending.push(r)) });
    const first = load();
    const second = load();
    pending[1]([{ id: "new", name: "New" }]);
    await second;
    pending[0]([{ id: "old", name: "Old" }]);
    await first;
    expect(list()).toEqual([{ id: "new", name: "New" }]);
  });

  it("a failed loadArtists keeps the list and logs", async () => {
    useLibraryStore.setState({ artists: [{ id: "ar", name: "Old" }] });
    installBridge({ get_artists: () => { throw "Not connected"; } });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await library().loadArtists();
    expect(library().artists).toEqual([{ id: "ar", name: "Old" }]);
    expect(err).toHaveBeenCalledWith("Load artists error:", "Not connected");
  });
});

describe("manual sync", () => {
  it.each<[string, () => unknown, () => unknown, string]>([
    ["several playlists", () => "Synced 12 artists, 40 albums, 512 tracks", () => 3, "Synced 12 artists, 40 albums, 512 tracks. 3 playlists synced."],
    ["one playlist", () => "Synced 1 artists, 1 albums, 1 tracks", () => 1, "Synced 1 artists, 1 albums, 1 tracks. 1 playlist synced."],
    ["no playlists", () => "Synced 0 artists, 0 albums, 0 tracks", () => 0, "Synced 0 artists, 0 albums, 0 tracks. 0 playlists synced."],
    ["a failed playlist step", () => "Synced 2 artists, 3 albums, 4 tracks", () => { throw "Not connected"; }, "Synced 2 artists, 3 albums, 4 tracks."],
    ["a failed library sync", () => { throw "Not connected"; }, () => 5, "Sync failed: Not connected"],
  ])("with %s", async (_name, lib, pls, message) => {
    const bridge = installBridge({ sync_library: lib, sync_playlists_to_cache: pls });
    const running = library().syncLibrary();
    expect(library()).toMatchObject({ syncing: true, syncMessage: "Syncing library..." });
    await running;
    expect(library()).toMatchObject({ syncing: false, syncMessage: message });
    if (message.startsWith("Sync failed")) expect(bridge.callsOf("sync_playlists_to_cache")).toEqual([]);
  });
});
