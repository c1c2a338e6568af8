// The rows of a paged track list: pages are fetched one at a time, each answer is appended
// without the ids already listed, and an answer shorter than a page ends the list. A reset or
// disposal drops every load in flight: its answer, when it comes, changes nothing.
import type { CachedTrack } from "../base/types";

export const PAGE_SIZE = 50;

export type FetchPage = (offset: number, limit: number) => Promise<CachedTrack[]>;

export class TrackPager {
  rows: CachedTrack[] = [];
  hasMore = true;
  loading = false;

  private inFlight = false;
  private nextOffset = 0;
  private listed = new Set<string>();
  private generation = 0;

  /**
   * @param fetchPage read at each load, so a caller may replace it
   * @param onChange called after every change of `rows`, `hasMore` or `loading`
   */
  constructor(
    public fetchPage: FetchPage,
    private readonly onChange: () => void,
  ) {}

  get offset(): number {
    return this.nextOffset;
  }

  /** Whether a page may be asked for now. */
  get canLoad(): boolean {
    return this.hasMore && !this.inFlight;
  }

  /** Back to an empty list that has not asked for anything; loads under way are dropped. */
  reset(): void {
    this.generation++;
    this.inFlight = false;
    this.nextOffset = 0;
    this.listed = new Set();
    this.hasMore = true;
    this.rows = [];
    this.loading = false;
    this.onChange();
  }

  /** Drops loads under way, e.g. when the list leaves the page; the rows stay as they are. */
  dispose(): void {
    this.generation++;
    this.inFlight = false;
    this.loading = false;
  }

  async loadPage(): Promise<void> {
    if (!this.canLoad) return;
    this.inFlight = true;
    this.loading = true;
    const generation = this.generation;
    this.onChange();
    try {
      const page = await this.fetchPage(this.nextOffset, PAGE_SIZE);
      if (generation !== this.generation) return;
      if (page.length < PAGE_SIZE) this.hasMore = false;
      // The offset counts what the source answered, repeats included, so the next page starts
      // after this one.
      this.nextOffset += page.length;
      const fresh = page.filter((t) => !this.listed.has(t.id));
      for (const t of fresh) this.listed.add(t.id);
      if (fresh.length > 0) this.rows = [...this.rows, ...fresh];
    } catch (e) {
      if (generation === this.generation) console.error("Load tracks error:", e);
    } finally {
      this.settle(generation);
    }
  }

  /** The end of a load or a refresh, unless a later one has taken its place. */
  private settle(generation: number): void {
    if (generation !== this.generation) return;
    this.inFlight = false;
    this.loading = false;
    this.onChange();
  }

  /**
   * Asks again for everything loaded so far (at least a page) in one request, and puts the answer
   * in place of the rows, so that the list shows what the source holds now without going back to
   * its top. Loads under way are dropped; a failure leaves the rows as they were.
   */
  async refresh(): Promise<void> {
    this.generation++;
    const generation = this.generation;
    const limit = Math.max(this.nextOffset, PAGE_SIZE);
    this.inFlight = true;
    try {
      const answer = await this.fetchPage(0, limit);
      if (generation !== this.generation) return;
      const listed = new Set<string>();
      this.rows = answer.filter((t) => !listed.has(t.id) && listed.add(t.id));
      this.listed = listed;
      this.nextOffset = answer.length;
      this.hasMore = answer.length >= limit;
    } catch (e) {
      if (generation === this.generation) console.error("Load tracks error:", e);
    } finally {
      this.settle(generation);
    }
  }

  /** Shows a saved rating on the row of that id. */
  setRating(id: string, rating: number): void {
    const at = this.rows.findIndex((t) => t.id === id);
    if (at < 0) return;
    const rows = this.rows.slice();
    rows[at] = { ...rows[at], user_rating: rating };
    this.rows = rows;
    this.onChange();
  }

  /**
   * Takes a row out that the source no longer lists; the source's later rows move up by one, so
   * the next page starts one earlier.
   */
  remove(id: string): void {
    if (!this.listed.has(id)) return;
    this.listed.delete(id);
    this.rows = this.rows.filter((t) => t.id !== id);
    this.nextOffset = Math.max(0, this.nextOffset - 1);
    this.onChange();
  }
}
