import { describe, expect, it } from "vitest";
import type { Song } from "./types";
import { toSong } from "./toSong";

const ORDER = [
  "id", "title", "album", "album_id", "artist", "artist_id", "track", "year", "genre", "duration",
  "bit_rate", "suffix", "content_type", "cover_art", "user_rating", "disc_number", "play_count", "created",
];

describe("toSong", () => {
  it("copies exactly the playback keys in their order and drops size and path", () => {
    const full: Required<Song> = {
      id: "t1", title: "Dawn", album: "First Light", album_id: "al1", artist: "Alpha Tones", artist_id: "ar1",
      track: 1, year: 2021, genre: "Ambient", size: 123456, content_type: "audio/flac", suffix: "flac",
      duration: 200, bit_rate: 900, path: "a/b.flac", cover_art: "al1", user_rating: 4, disc_number: 1,
      play_count: 7, created: "2024-03-05T10:00:00Z",
    };
    const song = toSong(full);
    expect(Object.keys(song)).toEqual(ORDER);
    expect(song).not.toBe(full);
    for (const key of ORDER) expect(song[key as keyof Song]).toBe(full[key as keyof Song]);
  });

  it("leaves keys the listed track lacks out of the JSON, and keeps nulls", () => {
    const song = toSong({ id: "t2", title: "Neon", artist: null, user_rating: 0 });
    expect(JSON.parse(JSON.stringify(song))).toEqual({ id: "t2", title: "Neon", artist: null, user_rating: 0 });
    expect(JSON.stringify(song)).toBe('{"id":"t2","title":"Neon","artist":null,"user_rating":0}');
  });
});
