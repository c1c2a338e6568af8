// The assistant's tools: what the model is told it may call, and the executor that carries out one
// call through the same commands as the views. Results are plain text for the model: tab-separated
// tables with a header line, short summaries or a one-line confirmation.
import { toSong } from "../base/toSong";
import { api } from "../base/api";
import type { Album, CachedTrack, Song } from "../base/types";

const SEARCH_SECTION_LIMIT = 50;
const GENRE_TRACK_CAP = 150;
const BULK_TAG_LIMIT = 100;
const RATED_TRACK_POOL = 250;
const PLAYLIST_PAGE_DEFAULT = 75;
const UPCOMING_TRACKS_SHOWN = 10;

const GENRE_PAGE_DEFAULT = 50;
const SIMILAR_PLAYLIST_SOURCES = 200;
const SIMILAR_TRACK_SOURCES = 50;
const SIMILAR_ARTISTS = 10;
const SIMILAR_GENRES = 5;
const SIMILAR_GENRE_PAGE = 50;
const SIMILAR_RESULTS = 30;
const SIMILAR_NAMES_SHOWN = 5;

export interface ToolDefinition {
  name: string;
  description: string;
  input_schema: {
    type: "object";
    properties: Record<string, unknown>;
    required?: string[];
  };
}

const str = { type: "string" };
const num = { type: "number" };

function tool(name: string, description: string, properties: Record<string, unknown> = {}, required?: string[]): ToolDefinition {
  const input_schema: ToolDefinition["input_schema"] = { type: "object", properties };
  if (required) input_schema.required = required;
  return { name, description, input_schema };
}

export const assistantTools: readonly ToolDefinition[] = [
  tool("get_now_playing", "Get current track, playback position, and upcoming queue."),
  tool(
    "search_tracks",
    `Search library by artist/title/album/genre name (metadata only, not mood). Max ${SEARCH_SECTION_LIMIT} results per category.`,
    { query: str },
    ["query"],
  ),
  tool("get_albums", "List albums, optionally filtered by name/artist substring.", { query: str }),
  tool("get_artists", "List artists, optionally filtered by name substring.", { query: str }),
  tool("get_genres", "List all genres with song/album counts."),
  tool("get_album_detail", "Get album info and all its tracks.", { album_id: str }, ["album_id"]),
  tool("get_artist_detail", "Get artist info and all their albums.", { artist_id: str }, ["artist_id"]),
  tool("get_artist_tracks", "Get every track by an artist across all albums.", { artist_id: str }, ["artist_id"]),
  tool("get_tracks_by_rating", `Get user-rated tracks (top ${RATED_TRACK_POOL}). Default min_rating: 3.`, { min_rating: num }),
  tool(
    "get_songs_by_genre",
    `Get up to ${GENRE_TRACK_CAP} tracks in a genre.`,
    { genre: str, count: num, offset: num },
    ["genre"],
  ),
  tool("list_playlists", "List all playlists/tags with song counts."),
  tool(
    "get_playlist_tracks",
    `Get tracks in a playlist (default limit: ${PLAYLIST_PAGE_DEFAULT}).`,
    { playlist_id: str, offset: num, limit: num },
    ["playlist_id"],
  ),
  tool(
    "find_similar_tracks",
    "Find up to 30 tracks similar to a playlist or track set by shared artists/genres. Use instead of multiple searches for recommendations.",
    { playlist_id: str, track_ids: { type: "array", items: str } },
  ),
  tool(
    "apply_tag",
    "Apply a tag/playlist to one track (creates tag if needed).",
    { track_id: str, track_title: str, tag_name: str },
    ["track_id", "track_title", "tag_name"],
  ),
  tool(
    "apply_tag_bulk",
    `Tag up to ${BULK_TAG_LIMIT} tracks at once (creates tag if needed).`,
    {
      tracks: {
        type: "array",
        items: { type: "object", properties: { id: str, title: str }, required: ["id", "title"] },
      },
      tag_name: str,
    },
    ["tracks", "tag_name"],
  ),
];

// ---------------------------------------------------------------- values and tables

/** m:ss; absent or 0 gives empty text (65.7 seconds give 1:05). */
export function durationText(secs: unknown): string {
  if (typeof secs !== "number" || !secs) return "";
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** ★n; absent or 0 gives empty text. */
export function starsText(rating: unknown): string {
  if (rating === null || rating === undefined || rating === 0) return "";
  return `★${rating}`;
}

function plain(v: unknown): string {
  return v === null || v === undefined ? "" : String(v);
}

type Rule = (v: unknown) => string;
type Column = readonly [label: string, key: string, rule?: Rule];

const col = (key: string, rule?: Rule, label = key): Column => [label, key, rule];

export const columnSets = {
  tracks: [
    col("id"), col("title"), col("artist"), col("album"), col("genre"), col("year"),
    col("user_rating", starsText, "rating"), col("duration", durationText, "dur"),
  ],
  tracksWithIds: [
    col("id"), col("title"), col("artist"), col("album"), col("album_id"), col("artist_id"), col("genre"),
    col("year"), col("user_rating", starsText, "rating"), col("duration", durationText, "dur"),
  ],
  albums: [
    col("id"), col("name"), col("artist"), col("genre"), col("year"), col("song_count", undefined, "songs"),
    col("user_rating", starsText, "rating"),
  ],
  artists: [col("id"), col("name"), col("album_count", undefined, "albums")],
  albumTracks: [
    col("id"), col("track", undefined, "#"), col("title"), col("duration", durationText, "dur"),
    col("user_rating", starsText, "rating"),
  ],
  artistAlbums: [
    col("id"), col("name"), col("year"), col("genre"), col("song_count", undefined, "songs"),
    col("user_rating", starsText, "rating"),
  ],
} satisfies Record<string, readonly Column[]>;

/** A header line and one line per row, TAB-separated; "(none)" without rows. */
export function formatRows(rows: readonly object[], columns: readonly Column[]): string {
  if (rows.length === 0) return "(none)";
  const lines = [columns.map(([label]) => label).join("\t")];
  for (const row of rows) {
    const r = row as Record<string, unknown>;
    lines.push(
      columns
        .map(([, key, rule]) => {
          const v = r[key];
          if (v === null || v === undefined) return "";
          return rule ? rule(v) : plain(v);
        })
        .join("\t"),
    );
  }
  return lines.join("\n");
}

// ---------------------------------------------------------------- the executor

type Input = Record<string, unknown>;

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
const given = <T>(v: unknown, fallback: T): T | unknown => (v === undefined || v === null ? fallback : v);

/** The cached track, or a song of only the id and the given title when the cache lacks it. */
async function songFor(id: unknown, title: unknown): Promise<Song> {
  const cached = await api.getCachedTrack(id as string);
  return cached ? toSong(cached) : ({ id, title } as Song);
}

async function nowPlaying(): Promise<string> {
  const [state, queue] = await Promise.all([api.getPlaybackState(), api.getQueue()]);
  const t = state.currentTrack;
  if (!t) return "Nothing is currently playing.";
  const lines = [
    `status: ${state.isPlaying ? "playing" : "paused"}`,
    `track: ${t.title} — ${plain(t.artist)}`,
    `album: ${plain(t.album)}`,
    `genre: ${plain(t.genre)}`,
    `position: ${durationText(state.elapsedSecs)} / ${durationText(state.durationSecs)}`,
    `rating: ${starsText(t.user_rating) || "unrated"}`,
    `id: ${t.id}`,
    `queue: ${queue.tracks.length} tracks`,
  ];
  const upcoming = queue.upNext.map((i) => queue.tracks[i]).filter((next) => next !== undefined);
  if (upcoming.length > 0) {
    lines.push("", "Up next:");
    for (const next of upcoming.slice(0, UPCOMING_TRACKS_SHOWN)) {
      lines.push(`  ${next.title} — ${plain(next.artist)}`);
    }
  }
  return lines.join("\n");
}

async function searchTracks(input: Input): Promise<string> {
  const r = await api.searchAll(input.query as string);
  const sections: string[] = [];
  const add = (heading: string, rows: readonly object[], columns: readonly Column[]) => {
    const kept = rows.slice(0, SEARCH_SECTION_LIMIT);
    if (kept.length > 0) sections.push(`${heading} (${kept.length}):\n${formatRows(kept, columns)}`);
  };
  add("Artists", r.artists ?? [], columnSets.artists);
  add("Albums", r.albums ?? [], columnSets.albums);
  add("Tracks", r.songs ?? [], columnSets.tracks);
  return sections.length === 0 ? "No results found." : sections.join("\n\n");
}

async function albums(input: Input): Promise<string> {
  let list = await api.getAllAlbums();
  if (nonEmpty(input.query)) {
    const q = input.query.toLowerCase();
    list = list.filter((a) => a.name.toLowerCase().includes(q) || (a.artist ?? "").toLowerCase().includes(q));
  }
  return formatRows(list, columnSets.albums);
}

async function artists(input: Input): Promise<string> {
  let list = await api.getArtists();
  if (nonEmpty(input.query)) {
    const q = input.query.toLowerCase();
    list = list.filter((a) => a.name.toLowerCase().includes(q));
  }
  return formatRows(list, columnSets.artists);
}

async function genres(): Promise<string> {
  const list = await api.getGenres();
  return ["genre\tsongs\talbums", ...list.map((g) => `${g.value}\t${g.song_count}\t${g.album_count}`)].join("\n") +
    (list.length === 0 ? "\n" : "");
}

async function albumDetail(input: Input): Promise<string> {
  const a = await api.getAlbum(input.album_id as string);
  const head = `${a.name} — ${a.artist ?? "Unknown"} (${a.year ?? "?"}) [${a.genre ?? ""}] ${starsText(a.user_rating)}`;
  return `${head}\nid: ${a.id}\n\n${formatRows(a.song ?? [], columnSets.albumTracks)}`;
}

async function artistDetail(input: Input): Promise<string> {
  const a = await api.getArtist(input.artist_id as string);
  return `${a.name}\nid: ${a.id}\n\n${formatRows(a.album ?? [], columnSets.artistAlbums)}`;
}

async function artistTracks(input: Input): Promise<string> {
  const artist = await api.getArtist(input.artist_id as string);
  const albumList = artist.album ?? [];
  const details = await Promise.allSettled(albumList.map((al) => api.getAlbum(al.id)));
  const tracks: Song[] = [];
  for (const d of details) if (d.status === "fulfilled") tracks.push(...(d.value.song ?? []));
  return `${artist.name} — ${tracks.length} tracks across ${albumList.length} albums\n\n${formatRows(tracks, columnSets.tracksWithIds)}`;
}

async function tracksByRating(input: Input): Promise<string> {
  const min = given(input.min_rating, 3) as number;
  const pool = await api.getCachedTracksByRating(0, RATED_TRACK_POOL);
  const kept = pool.filter((t) => (t.user_rating ?? 0) >= min);
  return `${kept.length} tracks rated ≥${min}:\n\n${formatRows(kept, columnSets.tracks)}`;
}

async function songsByGenre(input: Input): Promise<string> {
  const count = Math.min(given(input.count, GENRE_PAGE_DEFAULT) as number, GENRE_TRACK_CAP);
  const offset = given(input.offset, 0) as number;
  const list = await api.getSongsByGenre(input.genre as string, count, offset);
  return formatRows(list, columnSets.tracks);
}

async function playlists(): Promise<string> {
  const list = await api.listCachedPlaylists();
  return [
    "id\tname\tsongs\tduration",
    ...list.map((p) => `${p.id}\t${p.name}\t${p.song_count ?? 0}\t${durationText(p.duration)}`),
  ].join("\n") + (list.length === 0 ? "\n" : "");
}

async function playlistTracks(input: Input): Promise<string> {
  const list = await api.getCachedPlaylistTracks(
    input.playlist_id as string,
    given(input.offset, 0) as number,
    given(input.limit, PLAYLIST_PAGE_DEFAULT) as number,
  );
  return formatRows(list, columnSets.tracks);
}

/** Distinct non-empty values in first-seen order. */
function distinct(values: Iterable<unknown>): string[] {
  const seen = new Set<string>();
  for (const v of values) if (nonEmpty(v)) seen.add(v);
  return [...seen];
}

async function similarTracks(input: Input): Promise<string> {
  let sources: CachedTrack[] = [];
  if (nonEmpty(input.playlist_id)) {
    sources = await api.getCachedPlaylistTracks(input.playlist_id, 0, SIMILAR_PLAYLIST_SOURCES);
  } else if (Array.isArray(input.track_ids) && input.track_ids.length > 0) {
    const found = await Promise.all(
      input.track_ids.slice(0, SIMILAR_TRACK_SOURCES).map((id) => api.getCachedTrack(id as string)),
    );
    sources = found.filter((t): t is Song => t !== null && t !== undefined);
  }
  if (sources.length === 0) return "No source tracks found.";

  const artistIds = distinct(sources.map((t) => t.artist_id));
  const genreNames = distinct(sources.map((t) => t.genre));
  const artistNames = distinct(sources.map((t) => t.artist));
  const sourceIds = new Set(sources.map((t) => t.id));
  const candidates = new Map<string, CachedTrack>();
  const consider = (tracks: readonly CachedTrack[] | null | undefined) => {
    for (const t of tracks ?? []) {
      if (!sourceIds.has(t.id) && !candidates.has(t.id)) candidates.set(t.id, t);
    }
  };

  for (const artistId of artistIds.slice(0, SIMILAR_ARTISTS)) {
    let albumList: Album[];
    try {
      albumList = (await api.getArtist(artistId)).album ?? [];
    } catch {
      continue;
    }
    for (const al of albumList) {
      try {
        consider((await api.getAlbum(al.id)).song);
      } catch {
        // an album that cannot be read is left out
      }
    }
  }
  for (const genre of genreNames.slice(0, SIMILAR_GENRES)) {
    try {
      consider(await api.getSongsByGenre(genre, SIMILAR_GENRE_PAGE, 0));
    } catch {
      // a genre that cannot be read is left out
    }
  }

  // Array.prototype.sort is stable: equal ratings keep their insertion order.
  const kept = [...candidates.values()]
    .sort((a, b) => (b.user_rating ?? 0) - (a.user_rating ?? 0))
    .slice(0, SIMILAR_RESULTS);
  return [
    `Found ${kept.length} candidates (from ${artistIds.length} shared artists, ${genreNames.length} shared genres).`,
    `Source artists include: ${artistNames.slice(0, SIMILAR_NAMES_SHOWN).join(", ")}`,
    `Source genres: ${genreNames.join(", ")}`,
    "",
    formatRows(kept, columnSets.tracks),
  ].join("\n");
}

/** Tags applied by the tools since the page loaded. */
let tagsApplied = 0;

/** How many tags the tools have applied: a turn that moved it changed what the views show. */
export const tagsAppliedCount = () => tagsApplied;

async function tagSong(song: Song, tagName: string): Promise<string> {
  const playlistId = await api.applyPlaylistTag(song, tagName);
  tagsApplied++;
  return playlistId;
}

async function applyTag(input: Input): Promise<string> {
  const song = await songFor(input.track_id, input.track_title);
  const playlistId = await tagSong(song, input.tag_name as string);
  return `Tagged "${song.title}" with "${input.tag_name as string}" (playlist: ${playlistId})`;
}

async function applyTagBulk(input: Input): Promise<string> {
  const entries = (Array.isArray(input.tracks) ? input.tracks : []).slice(0, BULK_TAG_LIMIT) as Input[];
  let ok = 0;
  let failed = 0;
  for (const entry of entries) {
    try {
      const song = await songFor(entry?.id, entry?.title);
      await tagSong(song, input.tag_name as string);
      ok++;
    } catch {
      failed++;
    }
  }
  const suffix = failed > 0 ? ` (${failed} failed)` : "";
  return `Tagged ${ok}/${entries.length} tracks with "${input.tag_name as string}"${suffix}`;
}

const executors: Record<string, (input: Input) => Promise<string>> = {
  get_now_playing: nowPlaying,
  search_tracks: searchTracks,
  get_albums: albums,
  get_artists: artists,
  get_genres: genres,
  get_album_detail: albumDetail,
  get_artist_detail: artistDetail,
  get_artist_tracks: artistTracks,
  get_tracks_by_rating: tracksByRating,
  get_songs_by_genre: songsByGenre,
  list_playlists: playlists,
  get_playlist_tracks: playlistTracks,
  find_similar_tracks: similarTracks,
  apply_tag: applyTag,
  apply_tag_bulk: applyTagBulk,
};

/**
 * Carries out one tool call; rejects with the error of a command it called. A name outside the
 * table answers "Unknown tool: {name}".
 */
export async function executeTool(name: string, input: unknown): Promise<string> {
  const run = Object.hasOwn(executors, name) ? executors[name] : undefined;
  if (!run) return `Unknown tool: ${name}`;
  const args = input !== null && typeof input === "object" ? (input as Input) : {};
  return run(args);
}
