#pragma once

// What a full walk saw of the server's library, and the removal, after a complete walk, of the
// artists, albums and tracks that the server no longer lists.
//
// Only a walk that saw the whole listing may judge: a walk that failed or stopped removes
// nothing. Within a complete walk, what a failed request hid is kept: the albums of an artist
// whose album list could not be read, with their tracks, and the tracks of an album whose track
// list could not be read. Rows that the walk could not have reached are kept too: an album that
// names no artist, a track that names no album, and every row written after the walk began.
// The play history and the playlists' members keep their rows (see Cache::remove_rows).
//
// The incremental walk removes nothing: it sees only the newest albums, and what it does not see
// may well still be on the server.

#include <cstdint>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "sync/walks.h"
#include "util/result.h"

namespace halvo::sync {

class Listing {
 public:
  // Row ids above these were written after the walk began and are not judged by it.
  struct Marks {
    int64_t artists = 0;
    int64_t albums = 0;
    int64_t tracks = 0;
  };

  explicit Listing(Marks marks) : marks_(marks) {}

  void artist(std::string_view id) { add(artists_, id); }
  void album(std::string_view id) { add(albums_, id); }
  void track(std::string_view id) { add(tracks_, id); }
  // An artist whose album list could not be read, and an album whose track list could not.
  void artist_unread(std::string_view id) { add(unread_artists_, id); }
  void album_unread(std::string_view id) { add(unread_albums_, id); }

  const Marks& marks() const { return marks_; }

  // Readies the sets for the questions below; nothing is added afterwards.
  void close();
  bool has_artist(std::string_view id) const { return holds(artists_, id); }
  bool has_album(std::string_view id) const { return holds(albums_, id); }
  bool has_track(std::string_view id) const { return holds(tracks_, id); }
  bool artist_was_unread(std::string_view id) const { return holds(unread_artists_, id); }
  bool album_was_unread(std::string_view id) const { return holds(unread_albums_, id); }

  // An id's 64-bit hash, as the sets keep it: a million tracks take 8 MB rather than their ids'
  // text. An unlisted row whose id shares the hash of a listed one (about one chance in ten
  // million at a million tracks) is only kept.
  static uint64_t key(std::string_view id);

 private:
  using Set = std::vector<uint64_t>;  // sorted by close()
  static void add(Set& set, std::string_view id) { set.push_back(key(id)); }
  static bool holds(const Set& set, std::string_view id);

  Marks marks_;
  Set artists_, albums_, tracks_, unread_artists_, unread_albums_;
};

// The row ids that the cache holds now, for a walk about to begin; zeros without a cache (the
// walk then fails at its first write).
Listing::Marks listing_marks(state::AppState& state);

struct Removed {
  uint64_t artists = 0;
  uint64_t albums = 0;
  uint64_t tracks = 0;

  bool operator==(const Removed&) const = default;
};

// Removes what `listing` (closed) does not hold, in short cache steps. Answers false when the
// walk may no longer go on (the steps after that are not taken), or the text of a failed step.
Result<bool> remove_unlisted(state::AppState& state, const WalkHooks& hooks, const Listing& listing,
                             Removed& removed);

}  // namespace halvo::sync
