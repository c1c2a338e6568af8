// Plays an album from its first track, as the album cards' play button does.
import { usePlayerStore } from "../player/playerStore";
import { api } from "../base/api";
import { reportFailure } from "../base/notices";

/**
 * Fetches the album and plays its tracks from the first; an album without tracks plays nothing.
 * A failure is shown as a notice (the player store shows those of the play itself).
 */
export async function playAlbum(id: string): Promise<void> {
  let songs;
  try {
    songs = (await api.getAlbum(id)).song ?? [];
  } catch (e) {
    reportFailure("Could not play", e);
    return;
  }
  if (songs.length > 0) await usePlayerStore.getState().playTrackInContext(songs, 0);
}
