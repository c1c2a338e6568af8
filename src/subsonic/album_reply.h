#pragma once

// An album's reply as the library walks read it. A reply with many songs would cost a full record
// per song if read at once (several hundred bytes each, many times the reply's own text); here
// the reply is read and checked whole once, kept as its text, and its songs are read again in
// batches when the walk writes them, so at any time only one batch of records exists.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "subsonic/json_reader.h"
#include "subsonic/records.h"

namespace halvo::subsonic {

// The payload of a getAlbum reply without its songs: the album's fields, and whether and where
// the reply holds a song list. Every song has been read and checked, none kept.
struct AlbumOutline {
  AlbumDetail album;  // `song` stays empty
  bool has_songs = false;
  std::size_t song_count = 0;
  json::Reader::Mark songs_at{};  // the place of the song list in the reply's text

  bool operator==(const AlbumOutline& other) const {
    return album == other.album && has_songs == other.has_songs && song_count == other.song_count;
  }
};

class AlbumReply {
 public:
  AlbumReply(std::string text, AlbumOutline outline)
      : text_(std::move(text)), outline_(std::move(outline)) {}

  // The album; its `song` list is empty (see has_songs).
  const AlbumDetail& album() const { return outline_.album; }
  // Whether the reply carries a song list (an empty one included), and how many songs it holds.
  bool has_songs() const { return outline_.has_songs; }
  std::size_t song_count() const { return outline_.song_count; }

  // Hands the songs to `on_batch` in order, in batches of at most `batch_size` (at least one
  // song each; `last` marks the final one); nothing when there are none. Ends early, answering
  // false, when `on_batch` answers false.
  bool for_each_batch(
      std::size_t batch_size,
      const std::function<bool(std::vector<Song>& batch, bool last)>& on_batch) const;

 private:
  std::string text_;
  AlbumOutline outline_;
};

}  // namespace halvo::subsonic
