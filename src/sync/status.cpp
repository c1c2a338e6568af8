#include "sync/status.h"

#include <nlohmann/json.hpp>

#include "util/json_number.h"

namespace halvo::sync {

std::string to_json(const SyncStatus& status) {
  return util::dump_json(nlohmann::ordered_json{{"syncing", status.syncing},
                                                {"progress", util::f32_number(status.progress)},
                                                {"message", status.message}});
}

float walk_progress(std::size_t index, std::size_t count) {
  float n = static_cast<float>(count);
  if (n < 1.0f) n = 1.0f;
  return static_cast<float>(index) / n;
}

}  // namespace halvo::sync
