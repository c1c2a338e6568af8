import { beforeEach, describe, expect, it } from "vitest";
import { useTagsStore } from "../tags/tagsStore";
import { installBridge, type Handler } from "../testing/bridge";
import { bodyFault } from "../testing/fakeMessagesApi";
import { assistantTools, columnSets, durationText, executeTool, formatRows, starsText } from "./tools";

const track = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Title ${id}`,
  artist: "Vesper Hollow",
  artist_id: "ar1",
  album: "Night Songs",
  album_id: "al1",
  genre: "Indie Folk",
  year: 2019,
  user_rating: null,
  duration: 185,
  ...extra,
});

describe("table values", () => {
  it.each([
    [65.7, "1:05"],
    [3600, "60:00"],
    [9, "0:09"],
    [0, ""],
    [null, ""],
    [undefined, ""],
  ])("duration %s gives %j", (secs, text) => expect(durationText(secs)).toBe(text));

  it.each([
    [4, "★4"],
    [0, ""],
    [null, ""],
  ])("rating %s gives %j", (rating, text) => expect(starsText(rating)).toBe(text));

  it("writes a header line and TAB-separated rows, absent values empty", () => {
    expect(formatRows([{ id: "a1", name: "X", album_count: 0 }, { id: "a2", name: null }], columnSets.artists)).toBe(
      "id\tname\talbums\na1\tX\t0\na2\t\t",
    );
    expect(formatRows([], columnSets.tracks)).toBe("(none)");
  });
});

describe("tool definitions", () => {
  it("lists the fifteen tools in order with their required inputs", () => {
    expect(assistantTools.map((t) => [t.name, t.input_schema.required ?? null])).toEqual([
      ["get_now_playing", null],
      ["search_tracks", ["query"]],
      ["get_albums", null],
      ["get_artists", null],
      ["get_genres", null],
      ["get_album_detail", ["album_id"]],
      ["get_artist_detail", ["artist_id"]],
      ["get_artist_tracks", ["artist_id"]],
      ["get_tracks_by_rating", null],
      ["get_songs_by_genre", ["genre"]],
      ["list_playlists", null],
      ["get_playlist_tracks", ["playlist_id"]],
      ["find_similar_tracks", null],
      ["apply_tag", ["track_id", "track_title", "tag_name"]],
      ["apply_tag_bulk", ["tracks", "tag_name"]],
    ]);
    for (const t of assistantTools) {
      expect(Object.keys(t)).toEqual(["name", "description", "input_schema"]);
      expect(t.description).not.toMatch(/\{n\}|undefined/);
    }
  });

  it("is a tool list the service accepts", () => {
    const body = { model: "m", max_tokens: 10, tools: assistantTools, messages: [{ role: "user", content: "hi" }] };
    expect(bodyFault(JSON.parse(JSON.stringify(body)))).toBeNull();
  });
});

describe("executeTool", () => {
  let handlers: Record<string, Handler>;
  let bridge: ReturnType<typeof installBridge>;
  beforeEach(() => {
    handlers = {};
    bridge = installBridge(handlers);
  });

  it.each<[string, string, Record<string, unknown>, Record<string, Handler>, string]>([
    ["nothing playing", "get_now_playing", {}, {
      get_playback_state: () => ({ isPlaying: false, currentTrack: null, elapsedSecs: 0, durationSecs: null }),
      get_queue: () => ({ tracks: [], currentIndex: null, upNext: [] }),
    }, "Nothing is currently playing."],
    ["a playing track with the queue after it", "get_now_playing", {}, {
      get_playback_state: () => ({ isPlaying: true, currentTrack: track("t1", { user_rating: 4 }), elapsedSecs: 65.7, durationSecs: 185 }),
      get_queue: () => ({
        tracks: [track("t0"), track("t1"), ...Array.from({ length: 12 }, (_, i) => track(`n${i}`, { artist: i === 0 ? null : "B" }))],
        currentIndex: 1,
        upNext: Array.from({ length: 12 }, (_, i) => i + 2),
      }),
    }, [
      "status: playing", "track: Title t1 — Vesper Hollow", "album: Night Songs", "genre: Indie Folk",
      "position: 1:05 / 3:05", "rating: ★4", "id: t1", "queue: 14 tracks", "", "Up next:",
      "  Title n0 — ", ...Array.from({ length: 9 }, (_, i) => `  Title n${i + 1} — B`),
    ].join("\n")],
    ["a paused, unrated last track", "get_now_playing", {}, {
      get_playback_state: () => ({ isPlaying: false, currentTrack: { id: "x", title: "X" }, elapsedSecs: 0, durationSecs: 0 }),
      get_queue: () => ({ tracks: [{ id: "x", title: "X" }], currentIndex: 0, upNext: [] }),
    }, "status: paused\ntrack: X — \nalbum: \ngenre: \nposition:  / \nrating: unrated\nid: x\nqueue: 1 tracks"],
    ["under shuffle, the tracks to come in the order they play", "get_now_playing", {}, {
      get_playback_state: () => ({ isPlaying: true, currentTrack: track("t1"), elapsedSecs: 5, durationSecs: 185 }),
      get_queue: () => ({ tracks: [track("t0"), track("t1"), track("t2"), track("t3")], currentIndex: 1, upNext: [3, 0] }),
    }, [
      "status: playing", "track: Title t1 — Vesper Hollow", "album: Night Songs", "genre: Indie Folk",
      "position: 0:05 / 3:05", "rating: unrated", "id: t1", "queue: 4 tracks", "", "Up next:",
      "  Title t3 — Vesper Hollow", "  Title t0 — Vesper Hollow",
    ].join("\n")],
    ["a search without matches", "search_tracks", { query: "zzz" }, {
      search_all: () => ({ artists: [], albums: [], songs: [] }),
    }, "No results found."],
    ["a search with artists and tracks", "search_tracks", { query: "vesper" }, {
      search_all: () => ({ artists: [{ id: "ar1", name: "Vesper Hollow", album_count: 2 }], albums: [], songs: [track("t1")] }),
    }, "Artists (1):\nid\tname\talbums\nar1\tVesper Hollow\t2\n\nTracks (1):\nid\ttitle\tartist\talbum\tgenre\tyear\trating\tdur\nt1\tTitle t1\tVesper Hollow\tNight Songs\tIndie Folk\t2019\t\t3:05"],
    ["albums filtered by artist, ignoring case", "get_albums", { query: "HOLLOW" }, {
      get_all_albums: () => [
        { id: "al1", name: "Night Songs", artist: "Vesper Hollow", song_count: 9, user_rating: 5 },
        { id: "al2", name: "Other", artist: null },
      ],
    }, "id\tname\tartist\tgenre\tyear\tsongs\trating\nal1\tNight Songs\tVesper Hollow\t\t\t9\t★5"],
    ["artists, empty query keeps all", "get_artists", { query: "" }, {
      get_artists: () => [{ id: "a", name: "A" }, { id: "b", name: "B", album_count: 3 }],
    }, "id\tname\talbums\na\tA\t\nb\tB\t3"],
    ["no genres keeps the header", "get_genres", {}, { get_genres: () => [] }, "genre\tsongs\talbums\n"],
    ["genres", "get_genres", {}, {
      get_genres: () => [{ value: "Jazz", song_count: 4, album_count: 1 }, { value: "Rock", song_count: 2, album_count: 2 }],
    }, "genre\tsongs\talbums\nJazz\t4\t1\nRock\t2\t2"],
    ["an album without artist, year or tracks", "get_album_detail", { album_id: "al9" }, {
      get_album: () => ({ id: "al9", name: "Loose", artist: null, year: null, genre: null, user_rating: null }),
    }, "Loose — Unknown (?) [] \nid: al9\n\n(none)"],
    ["an album with tracks", "get_album_detail", { album_id: "al1" }, {
      get_album: () => ({ id: "al1", name: "Night Songs", artist: "Vesper Hollow", year: 2019, genre: "Folk", user_rating: 3,
        song: [track("t1", { track: 1, user_rating: 2 })] }),
    }, "Night Songs — Vesper Hollow (2019) [Folk] ★3\nid: al1\n\nid\t#\ttitle\tdur\trating\nt1\t1\tTitle t1\t3:05\t★2"],
    ["an artist", "get_artist_detail", { artist_id: "ar1" }, {
      get_artist: () => ({ id: "ar1", name: "Vesper Hollow", album: [{ id: "al1", name: "Night Songs", year: 2019, song_count: 9 }] }),
    }, "Vesper Hollow\nid: ar1\n\nid\tname\tyear\tgenre\tsongs\trating\nal1\tNight Songs\t2019\t\t9\t"],
    ["an artist's tracks, a failing album skipped but counted", "get_artist_tracks", { artist_id: "ar1" }, {
      get_artist: () => ({ id: "ar1", name: "V", album: [{ id: "al1", name: "A" }, { id: "bad", name: "B" }, { id: "al2", name: "C" }] }),
      get_album: (a) => {
        if (a.id === "bad") throw "Album not found";
        return { id: a.id, name: "x", song: [track(`${a.id}-t`, { album_id: a.id })] };
      },
    }, "V — 2 tracks across 3 albums\n\nid\ttitle\tartist\talbum\talbum_id\tartist_id\tgenre\tyear\trating\tdur\n" +
       "al1-t\tTitle al1-t\tVesper Hollow\tNight Songs\tal1\tar1\tIndie Folk\t2019\t\t3:05\n" +
       "al2-t\tTitle al2-t\tVesper Hollow\tNight Songs\tal2\tar1\tIndie Folk\t2019\t\t3:05"],
    ["rated tracks, 3 and up by default", "get_tracks_by_rating", {}, {
      get_cached_tracks_by_rating: () => [track("a", { user_rating: 5 }), track("b", { user_rating: 3 }), track("c", { user_rating: 2 }), track("d")],
    }, "2 tracks rated ≥3:\n\n" + formatRows([track("a", { user_rating: 5 }), track("b", { user_rating: 3 })], columnSets.tracks)],
    ["rated tracks, none left", "get_tracks_by_rating", { min_rating: 5 }, {
      get_cached_tracks_by_rating: () => [track("b", { user_rating: 3 })],
    }, "0 tracks rated ≥5:\n\n(none)"],
    ["no playlists keeps the header", "list_playlists", {}, { list_cached_playlists: () => [] }, "id\tname\tsongs\tduration\n"],
    ["playlists", "list_playlists", {}, {
      list_cached_playlists: () => [{ id: "p1", name: "calm", song_count: 3, color: "red" }, { id: "p2", name: "Road", song_count: null }],
    }, "id\tname\tsongs\tduration\np1\tcalm\t3\t\np2\tRoad\t0\t"],
    ["a tool outside the table", "play_everything", {}, {}, "Unknown tool: play_everything"],
    ["similar tracks without sources", "find_similar_tracks", { track_ids: ["gone"] }, {
      get_cached_track: () => null,
    }, "No source tracks found."],
    ["similar tracks with neither input", "find_similar_tracks", {}, {}, "No source tracks found."],
  ])("%s", async (_name, tool, input, fixture, expected) => {
    Object.assign(handlers, fixture);
    await expect(executeTool(tool, input)).resolves.toBe(expected);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["defaults", { genre: "Jazz" }, { genre: "Jazz", size: 50, offset: 0 }],
    ["a count above the cap", { genre: "Jazz", count: 500, offset: 10 }, { genre: "Jazz", size: 150, offset: 10 }],
    ["a fractional count passed on", { genre: "Jazz", count: 12.5 }, { genre: "Jazz", size: 12.5, offset: 0 }],
  ])("genre tracks: %s", async (_name, input, args) => {
    handlers.get_songs_by_genre = () => [];
    await expect(executeTool("get_songs_by_genre", input)).resolves.toBe("(none)");
    expect(bridge.callsOf("get_songs_by_genre")).toEqual([args]);
  });

  it("pages a playlist with its defaults", async () => {
    handlers.get_cached_playlist_tracks = () => [track("t1")];
    await executeTool("get_playlist_tracks", { playlist_id: "p1" });
    await executeTool("get_playlist_tracks", { playlist_id: "p1", offset: 5, limit: 2 });
    expect(bridge.callsOf("get_cached_playlist_tracks")).toEqual([
      { playlistId: "p1", offset: 0, limit: 75 },
      { playlistId: "p1", offset: 5, limit: 2 },
    ]);
  });

  it("fails with the command's text, and a missing required input reaches the command as missing", async () => {
    handlers.get_album = (a) => {
      if (a.id === undefined) throw "invalid args for command `get_album`: missing key id";
      throw "Not connected";
    };
    await expect(executeTool("get_album_detail", { album_id: "x" })).rejects.toBe("Not connected");
    await expect(executeTool("get_album_detail", {})).rejects.toBe("invalid args for command `get_album`: missing key id");
  });

  it("tags a cached track as the cache holds it, an uncached one by its given title; the views are not told", async () => {
    handlers.get_cached_track = (a) => (a.id === "t1" ? track("t1") : null);
    handlers.apply_playlist_tag = () => "pl-7";
    await expect(executeTool("apply_tag", { track_id: "t1", track_title: "ignored", tag_name: "calm" })).resolves.toBe(
      'Tagged "Title t1" with "calm" (playlist: pl-7)',
    );
    await expect(executeTool("apply_tag", { track_id: "t9", track_title: "Given", tag_name: "calm" })).resolves.toBe(
      'Tagged "Given" with "calm" (playlist: pl-7)',
    );
    expect(bridge.callsOf("apply_playlist_tag")).toEqual([
      { song: track("t1"), tagName: "calm" },
      { song: { id: "t9", title: "Given" }, tagName: "calm" },
    ]);
    expect(useTagsStore.getState().version).toBe(0);
  });

  it("tags at most 100 tracks in bulk and counts the failures", async () => {
    handlers.get_cached_track = (a) => {
      if (a.id === "t3") throw "Cache error";
      return null;
    };
    handlers.apply_playlist_tag = (a) => {
      if ((a.song as { id: string }).id === "t7") throw "Playlist error";
      return "pl-1";
    };
    const tracks = Array.from({ length: 120 }, (_, i) => ({ id: `t${i}`, title: `T${i}` }));
    await expect(executeTool("apply_tag_bulk", { tracks, tag_name: "road" })).resolves.toBe(
      'Tagged 98/100 tracks with "road" (2 failed)',
    );
    expect(bridge.callsOf("apply_playlist_tag")).toHaveLength(99);
    await expect(executeTool("apply_tag_bulk", { tracks: tracks.slice(0, 2), tag_name: "road" })).resolves.toBe(
      'Tagged 2/2 tracks with "road"',
    );
  });

  it("proposes similar tracks once each, never a source, best rated first, at most 30", async () => {
    const sources = [track("s1", { artist_id: "ar1", genre: "Folk" }), track("s2", { artist_id: "ar2", artist: "Other", genre: "Folk" })];
    handlers.get_cached_playlist_tracks = () => sources;
    handlers.get_artist = (a) => {
      if (a.id === "ar2") throw "Artist not found";
      return { id: a.id, name: "V", album: [{ id: "al1" }, { id: "bad" }, { id: "al2" }] };
    };
    handlers.get_album = (a) => {
      if (a.id === "bad") throw "Album not found";
      if (a.id === "al1") return { id: "al1", song: [track("s1"), track("c1", { user_rating: 2 }), track("c2")] };
      return { id: "al2", song: [track("c1", { user_rating: 2 }), ...Array.from({ length: 40 }, (_, i) => track(`x${i}`))] };
    };
    handlers.get_songs_by_genre = () => [track("s2"), track("g1", { user_rating: 5 }), track("c2")];
    const out = await executeTool("find_similar_tracks", { playlist_id: "p1", track_ids: ["ignored"] });
    const lines = out.split("\n");
    expect(lines.slice(0, 4)).toEqual([
      "Found 30 candidates (from 2 shared artists, 1 shared genres).",
      "Source artists include: Vesper Hollow, Other",
      "Source genres: Folk",
      "",
    ]);
    const ids = lines.slice(5).map((l) => l.split("\t")[0]);
    expect(ids.slice(0, 4)).toEqual(["g1", "c1", "c2", "x0"]);
    expect(ids).toHaveLength(30);
    expect(new Set(ids).size).toBe(30);
    expect(bridge.callsOf("get_cached_playlist_tracks")).toEqual([{ playlistId: "p1", offset: 0, limit: 200 }]);
    expect(bridge.callsOf("get_songs_by_genre")).toEqual([{ genre: "Folk", size: 50, offset: 0 }]);
    expect(bridge.callsOf("get_cached_track")).toEqual([]);
  });

  it("takes similar-track sources from the first 50 ids the cache holds", async () => {
    handlers.get_cached_track = (a) => (a.id === "t2" ? track("t2", { artist_id: "", genre: "" , artist: ""}) : null);
    const ids = Array.from({ length: 60 }, (_, i) => `t${i}`);
    await expect(executeTool("find_similar_tracks", { track_ids: ids })).resolves.toBe(
      "Found 0 candidates (from 0 shared artists, 0 shared genres).\nSource artists include: \nSource genres: \n\n(none)",
    );
    expect(bridge.callsOf("get_cached_track")).toHaveLength(50);
  });
});
