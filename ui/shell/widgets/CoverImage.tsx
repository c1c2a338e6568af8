// Album artwork through a page-wide memo and a chain of fallbacks: the cover cache, the server's
// cover address, then the online artwork search, and finally a placeholder.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";

interface CoverImageProps {
  coverArt?: string | null;
  artist?: string | null;
  albumName?: string | null;
  size?: number;
  className?: string;
}

/** Cover key → image source, for the page's whole life. */
const memo = new Map<string, string>();
/** Keys whose picture failed and whose artwork search failed or was impossible. */
const failed = new Set<string>();

export function coverKey(coverArt: string | null | undefined, size: number): string {
  return coverArt ? `${coverArt}_${size}` : "";
}

/** For tests: a freshly loaded page. */
export function resetCoverMemoForTests(): void {
  memo.clear();
  failed.clear();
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

export function CoverImage({ coverArt, artist, albumName, size = 200, className }: CoverImageProps) {
  const key = coverKey(coverArt, size);
  const [src, setSrc] = useState<string | null>(() => (key ? (memo.get(key) ?? null) : null));
  const [placeholder, setPlaceholder] = useState(false);
  // Pictures fade in unless this instance found its source already known.
  const [fade, setFade] = useState(() => !(key && memo.has(key)));
  const currentKey = useRef(key);
  const triedExternal = useRef(false);
  const shownKey = useRef(key);

  // A changed key: show what is known at once, else keep the old picture until the load answers.
  if (shownKey.current !== key) {
    shownKey.current = key;
    triedExternal.current = false;
    const known = key ? memo.get(key) : undefined;
    if (!key) {
      setSrc(null);
    } else if (known !== undefined) {
      setSrc(known);
      setFade(false);
      setPlaceholder(false);
    }
  }

  useEffect(() => {
    currentKey.current = key;
    let live = true;
    if (!coverArt || !key || memo.has(key) || failed.has(key)) return;
    (async () => {
      let source: string;
      try {
        source = await api.getCoverArtCached(coverArt, size);
      } catch {
        try {
          source = await api.getCoverArtUrl(coverArt, size);
        } catch {
          return;
        }
      }
      memo.set(key, source);
      if (live && currentKey.current === key) {
        setSrc(source);
        setPlaceholder(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [coverArt, size, key]);

  // Mark the instance gone so late answers leave the screen alone.
  useEffect(() => {
    return () => {
      currentKey.current = "";
    };
  }, []);

  const onError = () => {
    if (!key || triedExternal.current) return;
    triedExternal.current = true;
    const thisKey = key;
    if (!artist || !albumName) {
      failed.add(thisKey);
      setPlaceholder(true);
      return;
    }
    api.fetchExternalCoverArt(artist, albumName, size).then(
      (source) => {
        memo.set(thisKey, source);
        if (currentKey.current === thisKey) {
          setSrc(source);
          setPlaceholder(false);
        }
      },
      () => {
        failed.add(thisKey);
        if (currentKey.current === thisKey) setPlaceholder(true);
      },
    );
  };

  if (!coverArt || !src || placeholder) return <Placeholder className={className} />;
  return (
    <img
      src={src}
      alt=""
      loading="lazy"
      onError={onError}
      className={`object-cover ${fade ? "cover-fade-in" : ""} ${className ?? ""}`}
    />
  );
}
