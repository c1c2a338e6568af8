/*
 * Replays the songs of a kept album reply from its text: jumps to the noted list position and
 * decodes into one batch vector that is reused.
 */
#include "subsonic/album_reply.h"

#include <algorithm>

#include "subsonic/record_io.h"

namespace halvo::subsonic {

bool AlbumReply::for_each_batch(
    std::size_t batch_size,
    const std::function<bool(std::vector<Song>& batch, bool last)>& on_batch) const {
  if (!outline_.has_songs || outline_.song_count == 0) return true;
  batch_size = std::max<std::size_t>(batch_size, 1);
  // The text was read whole before, so reading the list again cannot fail.
  json::Reader reader(text_);
  reader.reset(outline_.songs_at);
  reader.begin_array();
  std::vector<Song> batch;
  batch.reserve(std::min(batch_size, outline_.song_count));
  std::size_t handed = 0;
  while (reader.next_element()) {
    batch.push_back(io::Io<Song>::read(reader));
    // The second test lets a short final batch out: 5 songs in batches of 2 go out as 2, 2 and 1.
    if (batch.size() < batch_size && handed + batch.size() < outline_.song_count) continue;
    handed += batch.size();
    if (!on_batch(batch, handed == outline_.song_count)) return false;
    batch.clear();
  }
  return true;
}

}  // namespace halvo::subsonic
