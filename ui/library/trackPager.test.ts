import { afterEach, describe, expect, it, vi } from "vitest";
import type { CachedTrack } from "../base/types";
import { flush } from "../testing/bridge";
import { PAGE_SIZE, TrackPager } from "./trackPager";

const track = (id: string): CachedTrack => ({ id, title: `Title ${id}` });
const ids = (p: TrackPager) => p.rows.map((t) => t.id);

/** A source of n tracks "t0".."t{n-1}" that records the offsets it is asked for. */
function library(n: number) {
  const offsets: number[] = [];
  const fetch = vi.fn(async (offset: number, limit: number) => {
    offsets.push(offset);
    return Array.from({ length: Math.max(0, Math.min(limit, n - offset)) }, (_, i) => track(`t${offset + i}`));
  });
  return { fetch, offsets };
}

/** A source whose answers the test releases one by one. */
function manual() {
  const pending: { offset: number; resolve: (rows: CachedTrack[]) => void; reject: (e: unknown) => void }[] = [];
  const fetch = (offset: number) => new Promise<CachedTrack[]>((resolve, reject) => pending.push({ offset, resolve, reject }));
  return { fetch, pending };
}

afterEach(() => vi.restoreAllMocks());

describe("TrackPager", () => {
  it("walks a library of 120 in pages of 50 and stops after the short page", async () => {
    const lib = library(120);
    const pager = new TrackPager(lib.fetch, () => {});
    for (let i = 0; i < 4; i++) await pager.loadPage();
    expect(lib.offsets).toEqual([0, 50, 100]);
    expect(lib.fetch).toHaveBeenCalledWith(0, PAGE_SIZE);
    expect(pager.rows).toHaveLength(120);
    expect(pager.hasMore).toBe(false);
    expect(pager.canLoad).toBe(false);
  });

  it("a page of exactly 50 at the end needs one more, empty, answer to end", async () => {
    const lib = library(100);
    const pager = new TrackPager(lib.fetch, () => {});
    await pager.loadPage();
    await pager.loadPage();
    expect(pager.hasMore).toBe(true);
    await pager.loadPage();
    expect(lib.offsets).toEqual([0, 50, 100]);
    expect(pager.hasMore).toBe(false);
    expect(pager.rows).toHaveLength(100);
  });

  it("drops ids already listed but still moves the offset by the whole page", async () => {
    const pages = [
      Array.from({ length: 50 }, (_, i) => track(`a${i}`)),
      [track("a49"), track("a48"), ...Array.from({ length: 48 }, (_, i) => track(`b${i}`))],
    ];
    const offsets: number[] = [];
    const pager = new TrackPager(async (offset) => {
      offsets.push(offset);
      return pages.shift() ?? [];
    }, () => {});
    await pager.loadPage();
    await pager.loadPage();
    await pager.loadPage();
    expect(pager.rows).toHaveLength(98);
    expect(ids(pager).filter((id) => id === "a49")).toHaveLength(1);
    expect(offsets).toEqual([0, 50, 100]);
  });

  it("asks for one page at a time", async () => {
    const src = manual();
    const pager = new TrackPager(src.fetch, () => {});
    void pager.loadPage();
    void pager.loadPage();
    expect(src.pending).toHaveLength(1);
    expect(pager.loading).toBe(true);
    src.pending[0].resolve(Array.from({ length: 50 }, (_, i) => track(`t${i}`)));
    await flush();
    expect(pager.loading).toBe(false);
    void pager.loadPage();
    expect(src.pending.map((p) => p.offset)).toEqual([0, 50]);
  });

  it.each([
    ["a reset", (p: TrackPager) => p.reset()],
    ["disposal", (p: TrackPager) => p.dispose()],
  ])("an answer that arrives after %s changes nothing", async (_name, drop) => {
    const src = manual();
    const pager = new TrackPager(src.fetch, () => {});
    void pager.loadPage();
    drop(pager);
    src.pending[0].resolve([track("old")]);
    await flush();
    expect(pager.rows).toEqual([]);
    expect(pager.hasMore).toBe(true);
    expect(pager.canLoad).toBe(true);
  });

  it("a reset starts again at offset 0 with nothing listed", async () => {
    const lib = library(60);
    const pager = new TrackPager(lib.fetch, () => {});
    await pager.loadPage();
    await pager.loadPage();
    pager.reset();
    expect(pager.rows).toEqual([]);
    await pager.loadPage();
    expect(lib.offsets).toEqual([0, 50, 0]);
    expect(pager.rows).toHaveLength(50);
  });

  it("a failed page keeps the rows and the more flag, logs, and the next load asks again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = false;
    const lib = library(200);
    const pager = new TrackPager((o, l) => (fail ? Promise.reject("Query error: disk I/O error") : lib.fetch(o, l)), () => {});
    await pager.loadPage();
    fail = true;
    await pager.loadPage();
    expect(error).toHaveBeenCalledWith("Load tracks error:", "Query error: disk I/O error");
    expect(pager.rows).toHaveLength(50);
    expect(pager.hasMore).toBe(true);
    expect(pager.loading).toBe(false);
    fail = false;
    await pager.loadPage();
    expect(lib.offsets).toEqual([0, 50]);
    expect(pager.rows).toHaveLength(100);
  });

  it("a failure after a reset is not logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const src = manual();
    const pager = new TrackPager(src.fetch, () => {});
    void pager.loadPage();
    pager.reset();
    src.pending[0].reject("late");
    await flush();
    expect(error).not.toHaveBeenCalled();
  });

  it("a row the source no longer lists leaves, and the next page starts one earlier, never below 0", async () => {
    // A rated list: t7 loses its rating and leaves the source too.
    const source = Array.from({ length: 200 }, (_, i) => track(`t${i}`));
    const offsets: number[] = [];
    const pager = new TrackPager(async (offset, limit) => {
      offsets.push(offset);
      return source.slice(offset, offset + limit);
    }, () => {});
    await pager.loadPage();
    source.splice(7, 1);
    pager.remove("t7");
    expect(ids(pager)).not.toContain("t7");
    expect(pager.offset).toBe(49);
    pager.remove("t7");
    expect(pager.offset).toBe(49);
    await pager.loadPage();
    expect(offsets).toEqual([0, 49]);
    expect(ids(pager).slice(48, 51)).toEqual(["t49", "t50", "t51"]);
    expect(pager.rows).toHaveLength(99);

    const one = new TrackPager(library(1).fetch, () => {});
    await one.loadPage();
    one.remove("t0");
    one.remove("t0");
    expect(one.offset).toBe(0);
  });

  it("a new rating replaces the row object and keeps its place", async () => {
    const pager = new TrackPager(library(3).fetch, () => {});
    await pager.loadPage();
    const before = pager.rows;
    pager.setRating("t1", 4);
    expect(pager.rows).not.toBe(before);
    expect(pager.rows[1]).toEqual({ id: "t1", title: "Title t1", user_rating: 4 });
    expect(pager.rows[0]).toBe(before[0]);
  });

  describe("refresh", () => {
    it.each<[string, number, number, number, number, boolean]>([
      // source before, source after, rows loaded before, asked limit, more after
      ["a first sync that filled a list of 5", 5, 300, 5, PAGE_SIZE, true],
      ["two pages loaded, the source grew", 80, 120, 80, 80, true],
      ["two pages loaded, the source shrank", 80, 60, 80, 80, false],
    ])("%s: asks once from the top for what was loaded", async (_n, before, after, loaded, limit, more) => {
      let size = before;
      const asked: [number, number][] = [];
      const pager = new TrackPager(async (offset, n) => {
        asked.push([offset, n]);
        return Array.from({ length: Math.max(0, Math.min(n, size - offset)) }, (_, i) => track(`t${offset + i}`));
      }, () => {});
      while (pager.canLoad) await pager.loadPage();
      expect(pager.rows).toHaveLength(loaded);
      size = after;
      asked.length = 0;
      await pager.refresh();
      expect(asked).toEqual([[0, limit]]);
      expect(pager.rows).toHaveLength(Math.min(after, limit));
      expect(pager.offset).toBe(Math.min(after, limit));
      expect(pager.hasMore).toBe(more);
    });

    it("drops a page load under way, and keeps the rows when it fails", async () => {
      const src = manual();
      const pager = new TrackPager(src.fetch, () => {});
      const first = pager.loadPage();
      src.pending[0].resolve(Array.from({ length: PAGE_SIZE }, (_, i) => track(`p${i}`)));
      await first;
      void pager.loadPage(); // stays pending: the refresh replaces it
      const refresh = pager.refresh();
      src.pending[1].resolve([track("stale")]);
      src.pending[2].resolve([track("a"), track("b"), track("a")]);
      await refresh;
      expect(ids(pager)).toEqual(["a", "b"]);

      const err = vi.spyOn(console, "error").mockImplementation(() => {});
      const failed = pager.refresh();
      src.pending[3].reject("Cache not initialized");
      await failed;
      expect(ids(pager)).toEqual(["a", "b"]);
      expect(pager.loading).toBe(false);
      expect(err).toHaveBeenCalledWith("Load tracks error:", "Cache not initialized");
    });
  });
});
