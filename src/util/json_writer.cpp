#include "util/json_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>

#include "util/text.h"

namespace halvo::util {
namespace {

void append_valid_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

// fmt writes the shortest text that reads back as the same value (and, unlike printf, ignores
// the locale that the window toolkit installs); a whole number gets its ".0".
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const std::size_t begin = out.size();
  fmt::format_to(std::back_inserter(out), "{}", value);
  if (out.find_first_of(".eE", begin) == std::string::npos) out += ".0";
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_valid_string(out, text);
  } else {
    append_valid_string(out, to_valid_utf8(text));
  }
}

void append_json_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The float's own shortest text, read as a double, is the double whose shortest text is the
  // same: 0.8f becomes 0.8, and a large whole float keeps the fixed form of a double.
  const std::string shortest = fmt::format("{}", value);
  double wide = 0.0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), wide);
  append_double(out, wide);
}

void append_json_number(std::string& out, double value) { append_double(out, value); }

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, items[i]);
  }
  out.push_back(']');
  return out;
}

JsonObject& JsonObject::field(std::string_view key, std::string_view value) {
  start(key);
  append_json_string(out_, value);
  return *this;
}

JsonObject& JsonObject::field(std::string_view key, int64_t value) {
  start(key);
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
  start(key);
  out_.append(json);
  return *this;
}

void JsonObject::start(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, key);
  out_.push_back(':');
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace halvo::util
