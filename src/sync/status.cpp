/*
 * Builds the JSON text of a sync status and the progress fraction that goes into it.
 */
#include "sync/status.h"

#include "util/json_writer.h"

namespace halvo::sync {

std::string to_json(const SyncStatus& status) {
  std::string out;
  util::JsonObject(out)
      .field("syncing", status.syncing)
      .field("progress", status.progress)
      .field("message", status.message)
      .end();
  return out;
}

float walk_progress(std::size_t index, std::size_t count) {
  float n = static_cast<float>(count);
  // Keeps an empty list from dividing 0 by 0; item 2 of 8 gives 0.25.
  if (n < 1.0f) n = 1.0f;
  return static_cast<float>(index) / n;
}

}  // namespace halvo::sync
