#pragma once

// The one writer of the JSON that the core answers and posts to the page: compact, keys in the
// order written, strings escaped one way, numbers in one form.
//
// Strings: quote and backslash escaped, \b \t \n \f \r for those controls, \u00xx (lower-case
// hex) for the other controls, everything else (DEL, slash and non-ASCII included) as its UTF-8
// bytes; bytes that are not UTF-8 become U+FFFD.
//
// Floating-point numbers: the shortest decimal form that reads back as the same value, always
// with a fraction or an exponent (0.0, 0.25, 245.0), and null when the value is not finite. A
// 32-bit value is written in its own shortest form: 0.8f is written 0.8, not 0.800000011920929.

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::util {

void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, float value);
void append_json_number(std::string& out, double value);

// `text` as a JSON string.
std::string json_string(std::string_view text);

// A JSON array of strings.
std::string json_string_array(const std::vector<std::string>& items);

// Writes one object into `out`; members go in the order they are added, end() closes it.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }

  JsonObject& field(std::string_view key, std::string_view value);
  JsonObject& field(std::string_view key, const std::string& value) {
    return field(key, std::string_view(value));
  }
  JsonObject& field(std::string_view key, const char* value) {
    return field(key, std::string_view(value));
  }
  JsonObject& field(std::string_view key, int64_t value);
  JsonObject& field(std::string_view key, const std::optional<std::string>& value) {
    return value ? field(key, std::string_view(*value)) : null(key);
  }
  template <class Int>
  requires std::integral<Int> &&
      (!std::same_as<Int, bool>)JsonObject& field(std::string_view key,
                                                  const std::optional<Int>& value) {
    return value ? field(key, static_cast<int64_t>(*value)) : null(key);
  }
  template <std::same_as<bool> Bool>
  JsonObject& field(std::string_view key, Bool value) {
    return raw(key, value ? "true" : "false");
  }
  template <std::floating_point Float>
  JsonObject& field(std::string_view key, Float value) {
    start(key);
    append_json_number(out_, value);
    return *this;
  }
  JsonObject& null(std::string_view key) { return raw(key, "null"); }
  // A value that another writer has already produced (a record, a list).
  JsonObject& raw(std::string_view key, std::string_view json);
  void end() { out_.push_back('}'); }

 private:
  void start(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

// Dumps a JSON value built or parsed with nlohmann (a command's arguments, a document passed
// through): compact, and invalid UTF-8 in a text becomes U+FFFD instead of failing.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace halvo::util
