// A button in a reply that opens a page of the library or plays a track.
import { useState } from "react";
import { usePlayerStore } from "../player/playerStore";
import { api } from "../base/api";
import { DiscIcon, ListIcon, PlayIcon, TagIcon, UserIcon } from "../base/icons";
import { useNavStore } from "../base/navStore";
import type { Song } from "../base/types";
import { useAgentStore } from "./agentStore";
import type { ActionLink } from "./displayItems";

const icons = {
  open_playlist: ListIcon,
  open_album: DiscIcon,
  open_artist: UserIcon,
  open_genre: TagIcon,
  play_track: PlayIcon,
} as const;

/** Plays the track within its album when the cache knows the album holds it, else alone. */
async function playLinkedTrack(id: string, label: string): Promise<void> {
  const track: Song = (await api.getCachedTrack(id)) ?? { id, title: label };
  const album = track.album_id ? await api.getAlbum(track.album_id).catch(() => null) : null;
  const songs = album?.song ?? [];
  const index = songs.findIndex((s) => s.id === id);
  const player = usePlayerStore.getState();
  if (index >= 0) {
    await player.playTrackInContext(songs, index);
  } else {
    await player.playTrack(track);
  }
}

async function runAction(link: ActionLink): Promise<void> {
  const nav = useNavStore.getState();
  const close = useAgentStore.getState().close;
  switch (link.type) {
    case "open_playlist":
      nav.navigateToPlaylist(link.id);
      close();
      return;
    case "open_album":
      await nav.loadAlbum(link.id);
      close();
      return;
    case "open_artist":
      await nav.loadArtist(link.id);
      close();
      return;
    case "open_genre":
      nav.loadGenre(link.id);
      close();
      return;
    case "play_track":
      await playLinkedTrack(link.id, link.label);
      return;
  }
}

export function ActionLinkButton({ link }: { link: ActionLink }) {
  const [busy, setBusy] = useState(false);
  const Icon = icons[link.type];
  const onClick = async () => {
    setBusy(true);
    try {
      await runAction(link);
    } catch (e) {
      console.error("Action failed:", e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <button
      type="button"
      disabled={busy}
      onClick={onClick}
      data-action={link.type}
      className="mx-0.5 inline-flex items-center gap-1 rounded-md bg-themed-accent/15 px-1.5 py-0.5 align-baseline text-[12px] font-medium text-themed-accent hover:bg-themed-accent/25 disabled:opacity-60"
    >
      {busy ? (
        <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-label="Working" />
      ) : (
        <Icon size={12} />
      )}
      {link.label}
    </button>
  );
}
