#include "util/json_parse.h"

#include <fmt/format.h>

namespace halvo::util {

std::string too_deep_text() {
  return fmt::format("JSON nested too deeply (more than {} levels)", kMaxJsonDepth);
}

bool nested_too_deeply(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return true;
        break;
      case ']':
      case '}':
        // A stray closer is the parser's to refuse; it must not earn room for deeper levels.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::expected<nlohmann::ordered_json, JsonError> parse_json(std::string_view text) {
  if (nested_too_deeply(text)) return std::unexpected(JsonError{too_deep_text(), true});
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(JsonError{e.what(), false});
  }
}

}  // namespace halvo::util
