// Album artwork through a page-wide memo and a chain of fallbacks: the cover cache, then the online
// artwork search, and finally a placeholder. Every picture comes through the core, which checks
// it before the page decodes it; the page never loads an image from the server itself.
import { useEffect, useRef, useState } from "react";
import { onAccountSwitch } from "../account";
import { api } from "../api";
import { errorText } from "../halvo";

interface CoverImageProps {
  coverArt?: string | null;
  artist?: string | null;
  albumName?: string | null;
  size?: number;
  className?: string;
  /** While set, a cover not known yet is not looked up (e.g. while its list scrolls past it). */
  deferLoad?: boolean;
  /**
   * Off: a new cover not known yet shows the placeholder, then fades in, as a fresh instance
   * would, instead of keeping the previous picture (an element that shows one list row after
   * another).
   */
  keepPrevious?: boolean;
}

/**
 * Characters of image sources the memo keeps. Sources are mostly data URLs (4/3 of the picture's
 * bytes): a long list scrolled through would otherwise keep every cover it passed for the page's
 * whole life. A cover dropped here is read again from the disk cache when it next shows.
 */
export const MEMO_BUDGET_CHARS = 16 * 1024 * 1024;

/** Cover key → image source, least recently shown first, within the budget. */
const memo = new Map<string, string>();
let memoChars = 0;

function recall(key: string): string | undefined {
  const source = memo.get(key);
  if (source !== undefined) {
    memo.delete(key);
    memo.set(key, source);
  }
  return source;
}

function remember(key: string, source: string): void {
  const before = memo.get(key);
  if (before !== undefined) {
    memo.delete(key);
    memoChars -= before.length;
  }
  memo.set(key, source);
  memoChars += source.length;
  for (const [oldest, old] of memo) {
    if (memoChars <= MEMO_BUDGET_CHARS || oldest === key) break;
    memo.delete(oldest);
    memoChars -= old.length;
  }
}
/**
 * How the core begins its answer for a picture it will not hand over: one that states more pixels
 * than the page can decode, states no size at all, or is longer than the core reads. Asking again
 * would only bring the same answer.
 */
const REFUSALS = ["Cover art too large", "Cover art refused", "Cover art read error: the reply is larger than"];

/**
 * Keys whose picture failed and whose artwork search failed or was impossible, or whose picture
 * the core refused.
 */
const failed = new Set<string>();
/** Lookups under way: every instance showing the same cover waits for the one lookup. */
const pending = new Map<string, Promise<string | null>>();
const pendingSearch = new Map<string, Promise<string | null>>();

/**
 * Cover lookups the core runs for the page at once. A view asks for every cover it shows, and each
 * answer is a whole picture; the rest wait their turn, first asked first served.
 */
export const LOOKUPS_AT_ONCE = 4;
let lookupsRunning = 0;
const lookupsWaiting: (() => void)[] = [];

function inTurn<T>(work: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const start = () => {
      lookupsRunning++;
      work()
        .then(resolve, reject)
        .finally(() => {
          lookupsRunning--;
          lookupsWaiting.shift()?.();
        });
    };
    if (lookupsRunning < LOOKUPS_AT_ONCE) start();
    else lookupsWaiting.push(start);
  });
}

export function coverKey(coverArt: string | null | undefined, size: number): string {
  return coverArt ? `${coverArt}_${size}` : "";
}

/** For tests: a freshly loaded page. */
export function resetCoverMemoForTests(): void {
  memo.clear();
  memoChars = 0;
  failed.clear();
  pending.clear();
  pendingSearch.clear();
  lookupsRunning = 0;
  lookupsWaiting.length = 0;
}

// Cover ids are the server's: another account's server may give the same id to another picture.
// What was known, refused or asked for under one account is not used under the next.
let accountSwitches = 0;
onAccountSwitch(() => {
  accountSwitches++;
  memo.clear();
  memoChars = 0;
  failed.clear();
  pending.clear();
  pendingSearch.clear();
});

/** The lookup of `key` under way in `lookups`, else one begun by `begin`. */
function shared(
  lookups: Map<string, Promise<string | null>>,
  key: string,
  begin: () => Promise<string | null>,
): Promise<string | null> {
  let lookup = lookups.get(key);
  if (!lookup) {
    lookup = begin().finally(() => lookups.delete(key));
    lookups.set(key, lookup);
  }
  return lookup;
}

/**
 * The cover from the core's cover cache; null when the core could not fetch it or refused it (a
 * refusal is remembered, any other failure may be tried again by a later instance).
 */
function lookUp(key: string, coverArt: string, size: number): Promise<string | null> {
  const asked = accountSwitches;
  return shared(pending, key, () =>
    inTurn(() => api.getCoverArtCached(coverArt, size)).then(
      (source) => {
        if (asked === accountSwitches) remember(key, source);
        return source;
      },
      (e: unknown) => {
        const text = errorText(e);
        if (asked === accountSwitches && REFUSALS.some((refusal) => text.startsWith(refusal))) failed.add(key);
        return null;
      },
    ),
  );
}

/** The artwork search's picture for a cover whose own picture failed; null when it fails too. */
function search(key: string, artist: string, albumName: string, size: number): Promise<string | null> {
  const asked = accountSwitches;
  return shared(pendingSearch, key, () =>
    inTurn(() => api.fetchExternalCoverArt(artist, albumName, size)).then(
      (source) => {
        if (asked === accountSwitches) remember(key, source);
        return source;
      },
      () => {
        if (asked === accountSwitches) failed.add(key);
        return null;
      },
    ),
  );
}

function Placeholder({ className }: { className?: string }) {
  return (
    <div className={`flex items-center justify-center bg-themed-tertiary ${className ?? ""}`} data-testid="cover-placeholder">
      <svg width="40" height="40" viewBox="0 0 24 24" fill="none" className="stroke-themed-muted" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d="M9 18V5l12-2v13" />
        <circle cx="6" cy="18" r="3" />
        <circle cx="18" cy="16" r="3" />
      </svg>
    </div>
  );
}

export function CoverImage({ coverArt, artist, albumName, size = 200, className, deferLoad = false, keepPrevious = true }: CoverImageProps) {
  const key = coverKey(coverArt, size);
  const [src, setSrc] = useState<string | null>(() => (key ? (recall(key) ?? null) : null));
  const [placeholder, setPlaceholder] = useState(false);
  // Pictures fade in unless this instance found its source already known.
  const [fade, setFade] = useState(() => !(key && memo.has(key)));
  const currentKey = useRef(key);
  // Whether this key's picture failed and the artwork search was asked instead.
  const [triedExternal, setTriedExternal] = useState(false);
  const [shownKey, setShownKey] = useState(key);

  // A changed key: show what is known at once, else keep the old picture until the load answers.
  if (shownKey !== key) {
    setShownKey(key);
    setTriedExternal(false);
    const known = key ? recall(key) : undefined;
    if (!key) {
      setSrc(null);
    } else if (known !== undefined) {
      setSrc(known);
      setFade(false);
      setPlaceholder(false);
    } else if (!keepPrevious) {
      setSrc(null);
      setFade(true);
      setPlaceholder(false);
    }
  }

  /**
   * The cover's own picture is missing or broken: the artwork search, once per key for this
   * instance, else the placeholder. A key the core refused, or a broken picture without artist or
   * album to search by, is not tried again.
   */
  const fallBack = (thisKey: string, pictureBroken: boolean) => {
    if (triedExternal) return;
    setTriedExternal(true);
    if (!artist || !albumName || failed.has(thisKey)) {
      if (pictureBroken) failed.add(thisKey);
      setPlaceholder(true);
      return;
    }
    void search(thisKey, artist, albumName, size).then((source) => {
      if (currentKey.current !== thisKey) return;
      if (source === null) {
        setPlaceholder(true);
      } else {
        setSrc(source);
        setPlaceholder(false);
      }
    });
  };

  useEffect(() => {
    currentKey.current = key;
    let live = true;
    if (deferLoad || !coverArt || !key || failed.has(key)) return;
    // Known meanwhile, perhaps, through another instance's lookup.
    const known = recall(key);
    const lookup = known !== undefined ? Promise.resolve(known) : lookUp(key, coverArt, size);
    void lookup.then((source) => {
      if (!live || currentKey.current !== key) return;
      if (source === null) {
        fallBack(key, false);
      } else {
        setSrc(source);
        setPlaceholder(false);
      }
    });
    return () => {
      live = false;
    };
    // fallBack reads this render's artist and album; a change of those alone asks nothing again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [coverArt, size, key, deferLoad]);

  // Mark the instance gone so late answers leave the screen alone.
  useEffect(() => {
    return () => {
      currentKey.current = "";
    };
  }, []);

  const onError = () => {
    if (key) fallBack(key, true);
  };

  // A cover that failed once shows the placeholder without trying its picture again.
  if (!coverArt || !src || placeholder || failed.has(key)) return <Placeholder className={className} />;
  // Without the previous picture kept, one element per picture, as a fresh instance would have.
  return (
    <img
      key={keepPrevious ? undefined : src}
      src={src}
      alt=""
      loading="lazy"
      onError={onError}
      className={`object-cover ${fade ? "cover-fade-in" : ""} ${className ?? ""}`}
    />
  );
}
