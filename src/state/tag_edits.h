#pragma once

// Tag edits beside the playlist mirror. The commands that change tags take turns, so that two
// quick applies of a new name make one playlist. Every playlist they create or change gets a
// stamp from a counter. A mirror run notes the counter before it lists the server's playlists;
// its clean-up spares what was stamped after that, which the listing cannot know about, so that
// a tag made (and coloured) while the run was under way keeps its row and its colour.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/locked.h"

namespace halvo::state {

class TagEdits {
 public:
  // Held for the whole of one tag-changing command.
  [[nodiscard]] std::unique_lock<std::mutex> take_turn() {
    waiting_.fetch_add(1);
    std::unique_lock turn(turn_);
    waiting_.fetch_sub(1);
    return turn;
  }
  // Commands waiting for their turn now.
  int waiting() const { return waiting_.load(); }

  // The counter as it stands; note it before asking the server.
  uint64_t mark() const;
  // Stamps a playlist as created or changed now, before the cache is written.
  void touched(const std::string& playlist_id);
  // Every playlist stamped after `mark`.
  std::vector<std::string> changed_since(uint64_t mark) const;

 private:
  struct Stamps {
    uint64_t counter = 0;
    std::unordered_map<std::string, uint64_t> last;  // by playlist id
  };

  std::mutex turn_;
  std::atomic<int> waiting_{0};
  Locked<Stamps> stamps_;
};

}  // namespace halvo::state
