// Plays an album from its first track, as the album cards' play button does.
import { usePlayerStore } from "../player/playerStore";
import { api } from "../base/api";

/** Fetches the album and plays its tracks from the first; an album without tracks plays nothing. */
export async function playAlbum(id: string): Promise<void> {
  try {
    const album = await api.getAlbum(id);
    const songs = album.song ?? [];
    if (songs.length > 0) await usePlayerStore.getState().playTrackInContext(songs, 0);
  } catch {
    // A card's play button has no place to show a failure.
  }
}
