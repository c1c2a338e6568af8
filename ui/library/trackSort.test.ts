import { describe, expect, it } from "vitest";
import { INITIAL_TRACK_SORT, nextSort, trackSortKey, type TrackSortField } from "./trackSort";

describe("nextSort", () => {
  it.each<[string, TrackSortField[], string]>([
    ["the start", [], "tracks-title-asc"],
    ["Title again flips it", ["title"], "tracks-title-desc"],
    ["Title twice flips it back", ["title", "title"], "tracks-title-asc"],
    ["Artist starts ascending", ["artist"], "tracks-artist-asc"],
    ["Rating starts descending", ["user_rating"], "tracks-user_rating-desc"],
    ["Rating again gives ascending", ["user_rating", "user_rating"], "tracks-user_rating-asc"],
    ["then Title starts ascending", ["user_rating", "user_rating", "title"], "tracks-title-asc"],
    ["Plays starts descending", ["play_count"], "tracks-play_count-desc"],
    ["Added starts descending", ["created"], "tracks-created-desc"],
    ["a descending Title does not carry over to Artist", ["title", "artist"], "tracks-artist-asc"],
  ])("%s", (_name, clicks, key) => {
    expect(trackSortKey(clicks.reduce(nextSort, INITIAL_TRACK_SORT))).toBe(key);
  });
});
