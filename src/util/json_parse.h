#pragma once

// The one way outside JSON becomes a value: the page's command arguments, the release feed, the
// artwork search's replies. nlohmann parses without recursion, but copying, comparing and
// writing a parsed value recurse once a level, so text nested past a fixed depth is refused
// before any value is built. The server's replies go through their own pull reader, which
// keeps the same bound.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace halvo::util {

// Deepest nesting of arrays and objects that any reader of outside JSON takes; the top-level
// array or object is level 1.
inline constexpr int kMaxJsonDepth = 256;

// "JSON nested too deeply (more than 256 levels)"
std::string too_deep_text();

// Whether an array or object opens deeper than kMaxJsonDepth. One pass over the bytes that
// knows strings and nothing else: text that is no JSON is left for the parser to refuse.
bool nested_too_deeply(std::string_view text);

struct JsonError {
  std::string message;  // too_deep_text(), or the parser's own message
  bool too_deep = false;
};

// The value of `text`, refused with too_deep_text() when nested too deeply.
std::expected<nlohmann::ordered_json, JsonError> parse_json(std::string_view text);

}  // namespace halvo::util
