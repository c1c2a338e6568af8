/*
 * Stamps playlists from one rising counter under a single lock, so an earlier mark splits them
 * exactly: with mark 4, a stamp of 5 is listed and 4 is not.
 */
#include "state/tag_edits.h"

namespace halvo::state {

uint64_t TagEdits::mark() const {
  return stamps_.with([](const Stamps& s) { return s.counter; });
}

void TagEdits::touched(const std::string& playlist_id) {
  stamps_.with([&](Stamps& s) { s.last[playlist_id] = ++s.counter; });
}

std::vector<std::string> TagEdits::changed_since(uint64_t mark) const {
  return stamps_.with([&](const Stamps& s) {
    std::vector<std::string> ids;
    for (const auto& [id, stamp] : s.last) {
      if (stamp > mark) ids.push_back(id);
    }
    return ids;
  });
}

}  // namespace halvo::state
