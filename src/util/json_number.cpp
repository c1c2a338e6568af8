#include "util/json_number.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace halvo::util {

nlohmann::ordered_json f32_number(float value) {
  if (!std::isfinite(value)) return nullptr;
  // fmt writes the shortest text that reads back as the same float; reading that text as a
  // double gives the double whose own shortest text is the same, which the JSON writer prints.
  // from_chars, unlike strtod, ignores the locale that the window toolkit installs.
  const std::string shortest = fmt::format("{}", value);
  double wide = 0.0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), wide);
  return wide;
}

nlohmann::ordered_json f64_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace halvo::util
