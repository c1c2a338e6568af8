import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePlayerStore } from "../player/playerStore";
import { useNavStore } from "../base/navStore";
import { useSettingsStore } from "../base/settingsStore";
import type { CachedTrack, Song, TagInfo } from "../base/types";
import { useContextMenuStore } from "../base/widgets/ContextMenu";
import { ContextMenu } from "../base/widgets/ContextMenu";
import { flush, installBridge, type FakeBridge, type Handler } from "../testing/bridge";
import { fakePlayer } from "../testing/playerCore";
import { resetFrameStores } from "../testing/stores";
import { usePaletteStore } from "../palette/paletteStore";
import { useSelectionStore } from "../palette/selectionStore";
import { reportTagsChanged, useTagsStore } from "../tags/tagsStore";
import { GenreDetailView } from "./GenreDetailView";
import { RatedView } from "./RatedView";
import { HEADER_HEIGHT, OVERSCAN, TAG_QUIET_MS } from "./TrackList";
import { TracksView } from "./TracksView";

// The scroll area: the headings over ten rows of 52 px.
const VIEW_HEIGHT = HEADER_HEIGHT + 520;

const track = (i: number, fields: Partial<CachedTrack> = {}): CachedTrack => ({
  id: `t${i}`,
  title: `Song ${String(i).padStart(3, "0")}`,
  artist: `Artist ${i % 7}`,
  artist_id: `ar${i % 7}`,
  album: `Album ${i % 11}`,
  album_id: `al${i % 11}`,
  duration: 180 + i,
  user_rating: i % 6,
  play_count: i,
  created: "2024-03-05T10:00:00Z",
  ...fields,
});

let bridge: FakeBridge;
let tracks: CachedTrack[];
let tags: Record<string, TagInfo[]>;

function install(extra: Record<string, Handler> = {}) {
  const player = fakePlayer();
  bridge = installBridge({
    ...player.handlers,
    get_all_tracks: (a) => tracks.slice(a.offset as number, (a.offset as number) + (a.limit as number)),
    get_cached_tracks_by_rating: (a) =>
      tracks.filter((t) => (t.user_rating ?? 0) > 0).slice(a.offset as number, (a.offset as number) + (a.limit as number)),
    get_cached_tags_for_tracks: (a) => (a.trackIds as string[]).map((id) => ({ trackId: id, tags: tags[id] ?? [] })),
    set_rating: (a) => {
      const t = tracks.find((x) => x.id === a.id);
      if (t) t.user_rating = a.rating as number;
      return null;
    },
    remove_playlist_tag: () => null,
    ...extra,
  });
}

beforeEach(() => {
  resetFrameStores();
  useContextMenuStore.setState({ visible: false, items: [] });
  useSettingsStore.setState({ showTrackListArt: false });
  tracks = Array.from({ length: 120 }, (_, i) => track(i));
  tags = {};
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(VIEW_HEIGHT);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
  install();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const rowIds = () => [...document.querySelectorAll("[data-track-row]")].map((r) => r.getAttribute("data-track-id"));
const row = (id: string) => document.querySelector(`[data-track-id="${id}"]`) as HTMLElement;
const scroller = () => screen.getByTestId("track-list-scroll");
const offsetsOf = (cmd: string) => bridge.callsOf(cmd).map((a) => a.offset);

async function show(ui: React.ReactElement) {
  const r = render(ui);
  await act(flush);
  return r;
}

/** Shows the list on the fake clock and lets the quiet time before its tags are asked for pass. */
async function showWithTags(ui: React.ReactElement) {
  vi.useFakeTimers();
  await show(ui);
  await act(async () => {
    vi.advanceTimersByTime(TAG_QUIET_MS);
    await flush();
  });
}

/** Scrolls the list to its end, as far as a browser lets it: its last row at the view's bottom. */
async function scrollToEnd() {
  const el = scroller();
  await act(async () => {
    const height = el.scrollHeight || HEADER_HEIGHT + parseFloat(screen.getByTestId("track-list-rows").style.height);
    el.scrollTop = Math.max(0, height - VIEW_HEIGHT);
    fireEvent.scroll(el);
    await flush();
  });
}

/** Scrolls the list so that row `index` (52 px rows) is at the top; `settle` runs before the last flush. */
async function scrollToRow(index: number, settle?: () => void) {
  await act(async () => {
    scroller().scrollTop = index * 52;
    fireEvent.scroll(scroller());
    await flush();
    if (settle) {
      settle();
      await flush();
    }
  });
}

describe("paging", () => {
  it("a library of 120 loads at 0, 50 and 100; the loader goes and the count loses its plus", async () => {
    await show(<TracksView />);
    expect(offsetsOf("get_all_tracks")).toEqual([0]);
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("50 tracks+");
    // Ten rows in view and the overscan below: the first page is enough for now.
    expect(rowIds()).toHaveLength(10 + OVERSCAN);

    await scrollToEnd();
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50]);
    await scrollToEnd();
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50, 100]);
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("120 tracks");
    expect(screen.queryByTestId("track-list-loader")).toBeNull();
    await scrollToEnd();
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50, 100]);
    expect(bridge.callsOf("get_all_tracks")[0]).toEqual({ offset: 0, limit: 50, sortField: "title", sortDir: "asc" });
  });

  it("once scrolled, keeps a page loaded below the view", async () => {
    tracks = Array.from({ length: 300 }, (_, i) => track(i));
    await show(<TracksView />);
    await scrollToRow(1);
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50]);
    // Rows 45 to 54 in view, far from the end of the hundred loaded: less than a page below them.
    await scrollToRow(45);
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50, 100]);
    await scrollToRow(50);
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50, 100]);
  });

  it("an empty library shows the empty text and no headings", async () => {
    tracks = [];
    await show(<TracksView />);
    const empty = screen.getByTestId("track-list-empty");
    expect(empty.textContent).toBe("No tracks in library.Sync your library from Settings to see tracks here.");
    expect(screen.queryByTestId("track-list-scroll")).toBeNull();
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("0 tracks");
  });

  it("a first page that fails leaves an empty list counted without a plus", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    install({
      get_all_tracks: () => {
        throw "Cache not initialized";
      },
    });
    await show(<TracksView />);
    expect(error).toHaveBeenCalledWith("Load tracks error:", "Cache not initialized");
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("0 tracks");
  });

  it("a sort heading starts the list over from offset 0 with the new sort", async () => {
    await show(<TracksView />);
    await scrollToEnd();
    fireEvent.click(screen.getByRole("button", { name: /Rating/ }));
    await act(flush);
    expect(bridge.callsOf("get_all_tracks").map((a) => [a.offset, a.sortField, a.sortDir])).toEqual([
      [0, "title", "asc"],
      [50, "title", "asc"],
      [0, "user_rating", "desc"],
    ]);
    expect(rowIds()).toHaveLength(10 + OVERSCAN);
    const active = document.querySelector('[data-sort-field="user_rating"]')!;
    expect(active.getAttribute("data-active")).toBe("true");
    expect(within(active as HTMLElement).getByLabelText("descending")).toBeTruthy();
  });

  it("switching genres while the old genre's page loads shows only the new genre's rows", async () => {
    const pending: Record<string, (rows: CachedTrack[]) => void> = {};
    install({ get_songs_by_genre: (a) => new Promise((resolve) => (pending[a.genre as string] = resolve)) });
    useNavStore.getState().loadGenre("Jazz");
    await show(<GenreDetailView />);
    act(() => useNavStore.getState().loadGenre("Rock"));
    await act(flush);
    await act(async () => {
      pending.Rock([track(1, { genre: "Rock" })]);
      await flush();
    });
    await act(async () => {
      pending.Jazz([track(2), track(3)]);
      await flush();
    });
    expect(rowIds()).toEqual(["t1"]);
    expect(screen.getByRole("heading").textContent).toBe("Rock");
    expect(bridge.callsOf("get_songs_by_genre")).toEqual([
      { genre: "Jazz", size: 50, offset: 0 },
      { genre: "Rock", size: 50, offset: 0 },
    ]);
  });

  it("without a genre the genre view is an empty list that asks nothing", async () => {
    await show(<GenreDetailView />);
    expect(screen.getByText("No tracks in this genre.")).toBeTruthy();
    expect(bridge.callsOf("get_songs_by_genre")).toEqual([]);
  });
});

describe("rows", () => {
  it.each<[string, Partial<CachedTrack>, string, string]>([
    ["an unknown length", { duration: 0 }, "time", "--:--"],
    ["no length at all", { duration: null }, "time", "--:--"],
    ["a length", { duration: 61 }, "time", "1:01"],
    ["an hour", { duration: 3600 }, "time", "60:00"],
    ["no artist", { artist: null, artist_id: null }, "artist", "Unknown"],
    ["no album", { album: null, album_id: null }, "album", "Unknown"],
    ["no bit rate", { bit_rate: null }, "bitRate", ""],
    ["a bit rate", { bit_rate: 320 }, "bitRate", "320k"],
    ["a bit rate given in bit/s", { bit_rate: 320_000 }, "bitRate", "320k"],
  ])("%s", async (_name, fields, col, text) => {
    tracks = [{ ...track(1), ...fields, user_rating: 3 }];
    await show(<RatedView />);
    expect(row("t1").querySelector(`[data-col="${col}"]`)!.textContent).toBe(text);
  });

  it("an artist without id is plain text; with one, a link to the artist page", async () => {
    tracks = [track(1, { artist: "Solo", artist_id: null }), track(2)];
    const loadArtist = vi.fn(async () => {});
    useNavStore.setState({ loadArtist });
    await show(<TracksView />);
    expect(within(row("t1")).queryByRole("button", { name: "Solo" })).toBeNull();
    fireEvent.click(within(row("t2")).getByRole("button", { name: "Artist 2" }));
    expect(loadArtist).toHaveBeenCalledWith("ar2");
  });

  it("the art column follows the setting, in the heading and the rows", async () => {
    useSettingsStore.setState({ showTrackListArt: true });
    const { unmount } = await show(<TracksView />);
    const withArt = row("t0").children.length;
    expect(within(row("t0")).queryAllByTestId("cover-placeholder")).toHaveLength(1);
    unmount();
    useSettingsStore.setState({ showTrackListArt: false });
    await show(<TracksView />);
    expect(row("t0").children.length).toBe(withArt - 1);
  });

  it("looks covers up only for the rows in view, and for the new ones once scrolling stops", async () => {
    useSettingsStore.setState({ showTrackListArt: true });
    tracks = Array.from({ length: 120 }, (_, i) => track(i, { cover_art: `al-${i}` }));
    install({ get_cover_art_cached: (a) => `data:image/jpeg;base64,${a.id}` });
    vi.useFakeTimers();
    await show(<TracksView />);
    const asked = () => bridge.callsOf("get_cover_art_cached").map((a) => a.id);
    // Ten rows in view and the overscan below.
    expect(rowIds()).toHaveLength(10 + OVERSCAN);
    expect(asked()).toEqual(Array.from({ length: 10 }, (_, i) => `al-${i}`));

    await act(async () => {
      scroller().scrollTop = 20 * 52;
      fireEvent.scroll(scroller());
      await flush();
    });
    expect(asked()).toHaveLength(10);
    await act(async () => {
      vi.advanceTimersByTime(200);
      await flush();
    });
    expect(asked().slice(10)).toEqual(Array.from({ length: 10 }, (_, i) => `al-${20 + i}`));
  });

  it("a scroll shows the rows coming into view in the elements of those that left, each with its own track", async () => {
    useSettingsStore.setState({ showTrackListArt: true });
    tracks = Array.from({ length: 120 }, (_, i) => track(i, { cover_art: `al-${i}` }));
    install({ get_cover_art_cached: (a) => `data:image/jpeg;base64,${a.id}` });
    vi.useFakeTimers();
    await show(<TracksView />);
    const scrollTo = (index: number) => scrollToRow(index, () => vi.advanceTimersByTime(200));
    await scrollTo(20);
    const before = new Set(document.querySelectorAll("[data-track-row]"));
    // Rows 65 to 74 in view: the elements that showed covers in view before now show rows 60
    // to 69, half of them passed by above the view.
    await scrollTo(65);
    const drawn = [...document.querySelectorAll("[data-track-row]")];
    expect(rowIds()).toContain("t60");
    expect(drawn.filter((r) => !before.has(r))).toEqual([]);
    for (const r of drawn) {
      const t = tracks.find((x) => x.id === r.getAttribute("data-track-id"))!;
      expect(r.querySelector('[data-col="title"]')!.textContent).toBe(t.title);
      expect(r.querySelector('[data-col="number"]')!.textContent).toBe(String(Number(t.id.slice(1)) + 1));
      expect(within(r as HTMLElement).getByRole("button", { name: t.album! })).toBeTruthy();
      expect(r.querySelectorAll('[data-col="rating"] [data-filled="true"]')).toHaveLength(t.user_rating!);
      // A cover shown is the row's own; a row passed by shows the placeholder.
      for (const img of r.querySelectorAll("img")) expect(img.getAttribute("src")).toBe(`data:image/jpeg;base64,${t.cover_art}`);
    }
    expect(row("t65").querySelector("img")).not.toBeNull();
    expect(row("t60").querySelector("img")).toBeNull();
  });

  it("marks the playing track with the indicator, still while paused", async () => {
    await show(<TracksView />);
    act(() => usePlayerStore.setState({ currentTrack: { id: "t2", title: "x" }, isPlaying: true }));
    const cell = row("t2").querySelector('[data-col="number"]')!;
    expect(cell.querySelector(".eq-bars")!.getAttribute("data-paused")).toBe("false");
    act(() => usePlayerStore.setState({ isPlaying: false }));
    expect(cell.querySelector(".eq-bars")!.getAttribute("data-paused")).toBe("true");
    expect(row("t3").querySelector('[data-col="number"]')!.textContent).toBe("4");
  });
});

describe("playing and rating", () => {
  it("a double-click plays every loaded row from that one, as playback's track objects", async () => {
    tracks = [track(0, { genre: "Jazz" }), track(1), track(2)];
    await show(<TracksView />);
    await act(async () => {
      fireEvent.doubleClick(row("t1"));
      await flush();
    });
    const [call] = bridge.callsOf("play_track_in_context");
    expect(call.index).toBe(1);
    const sent = call.tracks as Song[];
    expect(sent.map((s) => s.id)).toEqual(["t0", "t1", "t2"]);
    expect(Object.keys(sent[0])[0]).toBe("id");
    expect(Object.keys(sent[0])).toHaveLength(18);
  });

  it("in Rated, choosing the row's own rating takes it out and the next page starts one earlier", async () => {
    tracks = Array.from({ length: 80 }, (_, i) => track(i, { user_rating: 5 }));
    await show(<RatedView />);
    const stars = row("t3").querySelectorAll("[data-star]");
    await act(async () => {
      fireEvent.click(stars[4]);
      await flush();
    });
    expect(bridge.callsOf("set_rating")).toEqual([{ id: "t3", rating: 0 }]);
    expect(rowIds()).not.toContain("t3");
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("49 rated tracks");
    await scrollToEnd();
    expect(offsetsOf("get_cached_tracks_by_rating")).toEqual([0, 49]);
    expect(screen.getByTestId("track-list-subtitle").textContent).toBe("79 rated tracks");
  });

  it("in Tracks a new rating shows on the row; a failed one leaves it as it was", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    tracks = [track(1, { user_rating: 2 }), track(2, { user_rating: 2 })];
    await show(<TracksView />);
    const filled = (id: string) => row(id).querySelectorAll('[data-filled="true"]').length;
    await act(async () => {
      fireEvent.click(row("t1").querySelectorAll("[data-star]")[3]);
      await flush();
    });
    expect(filled("t1")).toBe(4);
    install({ set_rating: () => { throw "Not connected"; } });
    await act(async () => {
      fireEvent.click(row("t2").querySelectorAll("[data-star]")[0]);
      await flush();
    });
    fireEvent.mouseLeave(row("t2").querySelector("[data-star]")!.parentElement!);
    expect(filled("t2")).toBe(2);
    expect(error).toHaveBeenCalledWith("Failed to save rating:", "Not connected");
  });

  it.each<[string, React.ReactElement, string, number, string[]]>([
    ["Tracks shows it on the row", <TracksView />, "t1", 5, ["t1 5", "t6 0"]],
    ["Rated drops a row whose stars were cleared", <RatedView />, "t1", 0, []],
    ["Rated lists a track rated that it did not list", <RatedView />, "t6", 4, ["t1 1", "t6 4"]],
  ])("a rating saved elsewhere (the player bar, the queue): %s", async (_name, view, id, rating, after) => {
    tracks = [track(1, { user_rating: 1 }), track(6, { user_rating: 0 })];
    await show(view);
    await act(async () => {
      await usePlayerStore.getState().setRating(id, rating);
      await flush();
    });
    expect(rowIds().map((r) => `${r} ${row(r!).querySelectorAll('[data-filled="true"]').length}`)).toEqual(after);
  });

  it("the context menu offers Play Next, Add to Queue and Tag… for the row's track", async () => {
    render(<ContextMenu />);
    await show(<TracksView />);
    const menu = () => screen.getByRole("menu");
    const choose = async (label: string) => {
      fireEvent.contextMenu(row("t4"), { clientX: 10, clientY: 20 });
      expect(within(menu()).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Play Next", "Add to Queue", "Tag…"]);
      await act(async () => {
        fireEvent.click(within(menu()).getByText(label));
        await flush();
      });
    };
    await choose("Play Next");
    await choose("Add to Queue");
    expect(bridge.callsOf("insert_next_in_queue")[0].track).toMatchObject({ id: "t4" });
    expect(bridge.callsOf("add_to_queue")[0].track).toMatchObject({ id: "t4" });
    await choose("Tag…");
    expect(usePaletteStore.getState()).toMatchObject({ open: true, startInTagStep: true });
    expect(useSelectionStore.getState().keyboardTarget).toMatchObject({ id: "t4" });
  });
});

describe("tags", () => {
  it("waits 200 ms of quiet, then asks for the rows loaded meanwhile in chunks of 120", async () => {
    tracks = Array.from({ length: 300 }, (_, i) => track(i));
    vi.useFakeTimers();
    await show(<TracksView />);
    for (let i = 0; i < 3; i++) {
      await scrollToEnd();
      await act(async () => vi.advanceTimersByTime(150));
    }
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toHaveLength(0);
    await scrollToEnd();
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50, 100, 150, 200]);
    await act(async () => vi.advanceTimersByTime(199));
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    const chunks = bridge.callsOf("get_cached_tags_for_tracks").map((a) => (a.trackIds as string[]).length);
    expect(chunks).toEqual([120, 120, 10]);
    expect((bridge.callsOf("get_cached_tags_for_tracks")[2].trackIds as string[])[9]).toBe("t249");
  });

  it("a later page asks only for its own rows and keeps the pills already shown", async () => {
    tags = { t0: [{ name: "Old", color: "teal" }], t55: [{ name: "Late", color: "red" }] };
    vi.useFakeTimers();
    await show(<TracksView />);
    await act(async () => vi.advanceTimersByTime(200));
    expect(bridge.callsOf("get_cached_tags_for_tracks").map((a) => (a.trackIds as string[]).length)).toEqual([50]);

    await scrollToEnd();
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50]);
    await act(async () => vi.advanceTimersByTime(200));
    const asked = bridge.callsOf("get_cached_tags_for_tracks").map((a) => a.trackIds as string[]);
    expect(asked).toHaveLength(2);
    expect(asked[1]).toEqual(Array.from({ length: 50 }, (_, i) => `t${50 + i}`));
    expect(row("t55").querySelector('[data-tag-pill="Late"]')).not.toBeNull();
    // Scrolled out of the drawn range, t0 comes back with its pill.
    await act(async () => {
      scroller().scrollTop = 0;
      fireEvent.scroll(scroller());
      await flush();
    });
    expect(row("t0").querySelector('[data-tag-pill="Old"]')).not.toBeNull();

    // A tag change asks again for every loaded row.
    await act(async () => {
      reportTagsChanged();
      await flush();
    });
    expect(bridge.callsOf("get_cached_tags_for_tracks").slice(2).flatMap((a) => a.trackIds as string[])).toHaveLength(100);
  });

  const eight = ["a", "b", "c", "d", "e", "f", "g", "h"].map((n, i) => ({ name: n, color: i === 0 ? "red" : "default" }));

  it("shows six pills and +2 for a track with eight tags, coloured by their keys", async () => {
    tags = { t1: eight };
    await showWithTags(<TracksView />);
    const pills = row("t1").querySelectorAll("[data-tag-pill]");
    expect([...pills].map((p) => p.getAttribute("data-tag-pill"))).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(pills[0].className).toContain("pill-color-red");
    expect(pills[1].className).toContain("pill-color-default");
    expect(row("t1").textContent).toContain("+2");
  });

  it("a pill opens its playlist and its × removes the tag; neither plays the row", async () => {
    tags = { t1: [{ name: "Chill", color: "blue" }, { name: "Road", color: "green" }] };
    const events = vi.fn();
    const unsubscribe = useTagsStore.subscribe(events);
    await showWithTags(<TracksView />);
    const pill = row("t1").querySelector('[data-tag-pill="Chill"]') as HTMLElement;
    fireEvent.click(pill);
    fireEvent.doubleClick(pill);
    expect(useNavStore.getState()).toMatchObject({ view: "playlists", selectedPlaylistName: "Chill" });

    tags = { t1: [{ name: "Road", color: "green" }] };
    await act(async () => {
      fireEvent.click(within(row("t1")).getByRole("button", { name: "Remove tag Chill" }));
      await flush();
    });
    expect(bridge.callsOf("remove_playlist_tag")).toEqual([{ trackId: "t1", tagName: "Chill" }]);
    expect(row("t1").querySelector('[data-tag-pill="Chill"]')).toBeNull();
    expect(events).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("play_track_in_context")).toHaveLength(0);
    unsubscribe();
  });

  it("a failed removal keeps the pill and logs", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    tags = { t1: [{ name: "Chill", color: "blue" }] };
    install({ remove_playlist_tag: () => { throw "Playlist not found in cache: Chill"; } });
    await showWithTags(<TracksView />);
    await act(async () => {
      fireEvent.click(within(row("t1")).getByRole("button", { name: "Remove tag Chill" }));
      await flush();
    });
    expect(row("t1").querySelector('[data-tag-pill="Chill"]')).not.toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to remove tag:", "Playlist not found in cache: Chill");
  });

  it("fetches the tags again at once when the page reports a tag change", async () => {
    await showWithTags(<TracksView />);
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toHaveLength(1);
    tags = { t0: [{ name: "New", color: "teal" }] };
    await act(async () => {
      reportTagsChanged();
      await flush();
    });
    expect(bridge.callsOf("get_cached_tags_for_tracks")).toHaveLength(2);
    expect(row("t0").querySelector('[data-tag-pill="New"]')).not.toBeNull();
  });

  it("an empty Tags column keeps only its heading's room until a loaded row has tags, and again once the last one goes", async () => {
    const room = () => {
      const list = screen.getByTestId("track-list-header").parentElement!;
      return [list.style.getPropertyValue("--tags-want"), list.style.getPropertyValue("--tags-least"), list.style.minWidth];
    };
    const tagsChanged = () =>
      act(async () => {
        reportTagsChanged();
        await flush();
      });
    await showWithTags(<TracksView />);
    const empty = room();
    expect(empty.slice(0, 2)).toEqual(["48px", "48px"]);
    tags = { t3: [{ name: "New", color: "teal" }] };
    await tagsChanged();
    const tagged = room();
    expect(tagged.slice(0, 2)).toEqual(["160px", "96px"]);
    // The row's narrowest width, from which the list scrolls sideways, follows the column's.
    expect(parseFloat(tagged[2]) - parseFloat(empty[2])).toBe(48);
    tags = {};
    await tagsChanged();
    expect(room()).toEqual(empty);
  });

  it("a failed tag load leaves the pills as they were", async () => {
    tags = { t0: [{ name: "Old", color: "teal" }] };
    await showWithTags(<TracksView />);
    install({ get_cached_tags_for_tracks: () => { throw "Cache not initialized"; } });
    await act(async () => {
      reportTagsChanged();
      await flush();
    });
    expect(row("t0").querySelector('[data-tag-pill="Old"]')).not.toBeNull();
  });
});

describe("keyboard and pointer", () => {
  const key = (k: string) => act(() => void fireEvent.keyDown(window, { key: k }));

  it("j focuses rows and makes their track the target; Enter plays from the focused row", async () => {
    await show(<TracksView />);
    key("j");
    key("j");
    expect(row("t1").getAttribute("data-focused")).toBe("true");
    expect(useSelectionStore.getState().keyboardTarget).toMatchObject({ id: "t1" });
    expect(useSelectionStore.getState().hoverTarget).toMatchObject({ id: "t1" });
    await act(async () => {
      key("Enter");
      await flush();
    });
    expect(bridge.callsOf("play_track_in_context")[0]).toMatchObject({ index: 1 });
  });

  it.each([
    ["Shift+F10", { key: "F10", shiftKey: true }],
    ["the Menu key", { key: "ContextMenu" }],
  ])("%s opens the focused row's menu with the keys in it; its Enter does not play the row", async (_name, press) => {
    render(<ContextMenu />);
    await show(<TracksView />);
    act(() => void fireEvent.keyDown(window, press));
    expect(screen.queryByRole("menu")).toBeNull();
    key("j");
    key("j");
    const before = document.activeElement;
    act(() => void fireEvent.keyDown(window, press));
    const items = within(screen.getByRole("menu")).getAllByRole("menuitem");
    expect(document.activeElement).toBe(items[0]);
    for (const k of ["ArrowDown", "j", " "]) fireEvent.keyDown(document.activeElement!, { key: k });
    expect(document.activeElement).toBe(items[1]);
    expect(row("t1").getAttribute("data-focused")).toBe("true");
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "Enter" });
      fireEvent.click(document.activeElement!);
      await flush();
    });
    expect(bridge.callsOf("add_to_queue")[0].track).toMatchObject({ id: "t1" });
    expect(bridge.callsOf("play_track_in_context")).toEqual([]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(before);
  });

  it("a page appended below keeps the focused row; leaving the list clears the targets", async () => {
    const { unmount } = await show(<TracksView />);
    for (let i = 0; i < 3; i++) key("j");
    await scrollToEnd();
    expect(rowIds().length).toBeGreaterThan(0);
    expect(offsetsOf("get_all_tracks")).toEqual([0, 50]);
    // From the third row, not from the top.
    key("j");
    expect(useSelectionStore.getState().keyboardTarget).toMatchObject({ id: "t3" });
    unmount();
    expect(useSelectionStore.getState()).toMatchObject({ keyboardTarget: null, hoverTarget: null });
  });

  it("a row scrolled under the resting pointer becomes the hover target and the focused row", async () => {
    tracks = Array.from({ length: 120 }, (_, i) => track(i));
    await show(<TracksView />);
    await scrollToRow(20);
    const pointed = row("t25");
    fireEvent.mouseEnter(pointed);
    expect(useSelectionStore.getState().hoverTarget).toMatchObject({ id: "t25" });
    const matches = Element.prototype.matches;
    vi.spyOn(Element.prototype, "matches").mockImplementation(function (this: Element, selector: string) {
      return selector === ":hover" ? this === pointed : matches.call(this, selector);
    });
    await scrollToRow(60);
    const now = pointed.getAttribute("data-track-id");
    expect(now).not.toBe("t25");
    expect(useSelectionStore.getState().hoverTarget).toMatchObject({ id: now });
    expect(pointed.getAttribute("data-focused")).toBe("true");
  });

  it("the row under the mouse is the hover target until the pointer moves off the rows", async () => {
    await show(<TracksView />);
    fireEvent.mouseEnter(row("t5"));
    expect(useSelectionStore.getState().hoverTarget).toMatchObject({ id: "t5" });
    fireEvent.mouseMove(row("t5").firstElementChild!);
    expect(useSelectionStore.getState().hoverTarget).toMatchObject({ id: "t5" });
    fireEvent.mouseMove(scroller());
    expect(useSelectionStore.getState().hoverTarget).toBeNull();
  });
});
