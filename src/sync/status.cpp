#include "sync/status.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace halvo::sync {
namespace {

std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string to_json(const SyncStatus& status) {
  return fmt::format(R"({{"syncing":{},"progress":{},"message":{}}})",
                     status.syncing ? "true" : "false", float_text(status.progress),
                     nlohmann::json(status.message)
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

float walk_progress(std::size_t index, std::size_t count) {
  float n = static_cast<float>(count);
  if (n < 1.0f) n = 1.0f;
  return static_cast<float>(index) / n;
}

}  // namespace halvo::sync
