#pragma once

// How a command's arguments are taken from the page's JSON object: the core's commands and the
// window's own (plugin) commands alike. Each argument is the value under one camelCase key and
// has a kind; the kinds decide what JSON is accepted:
//
//   Text        a string                               -> std::string
//   OptText     a string, null or absent               -> std::optional<std::string>
//   I32         an integer in the signed 32-bit range  -> int32_t
//   OptI32      an integer in the signed 32-bit range, null or absent -> std::optional<int32_t>
//   I64         an integer in the signed 64-bit range  -> int64_t
//   Index       an integer of at least 0               -> std::size_t
//   F64         any number                             -> double
//   F32         any number                             -> float
//   TextList    an array of strings                    -> std::vector<std::string>
//
// A layer above adds kinds of its own (the core's tracks): a kind is a type with `value`,
// `optional` and `read`, the reason text being the reader's, without key or command.
//
// An integer is told apart by how it is written: 1.5, 1.0 and 1e2 are not integers. A value out
// of range is a wrong value, never clamped; an optional key that is null or absent gives the
// handler's default (the handler sees an empty optional). Keys that no argument reads are
// ignored.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "util/result.h"

namespace halvo::util::args {

using Json = nlohmann::ordered_json;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);
// Reasons for a value that does not fit: "invalid type: {v}, expected {expected}" and
// "invalid value: {v}, expected {expected}", the value named by its JSON kind and, for scalars,
// the value itself.
std::string wrong_type(const Json& v, std::string_view expected);
std::string wrong_value(const Json& v, std::string_view expected);

// The argument object of one of the window's own commands, from its JSON text.
Result<Json> parse_object(std::string_view command, std::string_view text);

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
struct I64 {
  using value = int64_t;
  static constexpr bool optional = false;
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
                                   std::string_view command) {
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

namespace detail {

template <class... Kinds, std::size_t... I>
Result<std::tuple<typename Kinds::value...>> take_args(
    [[maybe_unused]] const Json& args, [[maybe_unused]] std::span<const std::string> keys,
    [[maybe_unused]] std::string_view command, std::index_sequence<I...>) {
  std::tuple<std::optional<typename Kinds::value>...> slots;
  std::optional<std::string> error;
  (
      [&] {
        if (error) return;
        auto v = take_arg<Kinds>(args, keys[I], command);
        if (!v) {
          error = std::move(v.error());
        } else {
          std::get<I>(slots) = std::move(*v);
        }
      }(),
      ...);
  if (error) return fail(std::move(*error));
  return std::tuple<typename Kinds::value...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

// Takes one argument of each kind, under the key of the same place in `keys`, in that order;
// the first that fails ends the reading with its invalid-args text.
template <class... Kinds>
Result<std::tuple<typename Kinds::value...>> take_args(const Json& args,
                                                       std::span<const std::string> keys,
                                                       std::string_view command) {
  return detail::take_args<Kinds...>(args, keys, command, std::index_sequence_for<Kinds...>{});
}

}  // namespace halvo::util::args
