#pragma once

// How a command's arguments are taken from the page's JSON object. Each argument is the value
// under one camelCase key and has a kind; the kinds decide what JSON is accepted:
//
//   text        a string                               -> std::string
//   opt_text    a string, null or absent               -> std::optional<std::string>
//   opt_i32     an integer in the signed 32-bit range, null or absent -> std::optional<int32_t>
//   i32         an integer in the signed 32-bit range  -> int32_t
//   index       an integer of at least 0               -> std::size_t
//   f64         any number                             -> double
//   f32         any number                             -> float
//   track       an object read as a Song               -> subsonic::Song
//   tracks      an array of such objects               -> std::vector<subsonic::Song>
//   text_list   an array of strings                    -> std::vector<std::string>
//
// An integer is told apart by how it is written: 1.5, 1.0 and 1e2 are not integers. A value out
// of range is a wrong value, never clamped; an optional key that is null or absent gives the
// handler's default (the handler sees an empty optional). Keys that no argument reads are
// ignored.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "subsonic/records.h"
#include "util/result.h"

namespace halvo::commands {

using Json = nlohmann::ordered_json;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

// Each kind reads one present value (null included, for the required kinds) and answers the
// value or the reason it cannot be taken.
namespace kind {

struct Text {
  using value = std::string;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct OptText {
  using value = std::optional<std::string>;
  static constexpr bool optional = true;
  static Result<value> read(const Json& v);
};
struct I32 {
  using value = int32_t;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct OptI32 {
  using value = std::optional<int32_t>;
  static constexpr bool optional = true;
  static Result<value> read(const Json& v);
};
struct Index {
  using value = std::size_t;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct F64 {
  using value = double;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct F32 {
  using value = float;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct Track {
  using value = subsonic::Song;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct TrackList {
  using value = std::vector<subsonic::Song>;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct TextList {
  using value = std::vector<std::string>;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};

}  // namespace kind

// Takes the argument `key` of `command` from the argument object; the error is the whole
// invalid-args text.
template <class K>
Result<typename K::value> take_arg(const Json& args, const std::string& key,
                                   const std::string& command) {
  auto it = args.find(key);
  if (it == args.end() || (K::optional && it->is_null())) {
    if constexpr (K::optional) {
      return typename K::value{};
    } else {
      return fail(invalid_args(key, command, missing_key(command, key)));
    }
  }
  auto value = K::read(*it);
  if (!value) return fail(invalid_args(key, command, value.error()));
  return value;
}

}  // namespace halvo::commands
