/*
 * Turns JSON values into typed command arguments and builds the texts that report a misfit. Each
 * `read` answers the value or a bare reason; `take_arg` in the header adds key and command to that
 * reason through `invalid_args`. The fixed-width integer kinds share `read_integer`, and the
 * optional kinds hand over to their required counterparts. No state is kept between calls.
 */
#include "util/args.h"

#include <fmt/format.h>

#include <limits>

#include "util/json_parse.h"
#include "util/json_writer.h"

namespace halvo::util::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

namespace {

// Sequences and maps are named by kind alone, which keeps a large argument out of the error text;
// a string is given whole.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", dump_json(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// A JSON integer within [min, max]; `name` is the kind as a reason names it.
template <class T>
Result<T> read_integer(const Json& v, std::string_view name) {
  // Must come first: `is_number_integer` is also true for unsigned values, and reading 2^63 as
  // int64_t would turn it negative. For int32_t, 3000000000 exceeds 2147483647 and is refused
  // here.
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return fail(wrong_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    // Every int64_t fits a 64-bit `T`, so the range check is compiled only for narrower ones,
    // where -2147483649 fails as an i32.
    if constexpr (sizeof(T) < sizeof(int64_t)) {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
        return fail(wrong_value(v, name));
      }
    }
    return static_cast<T>(n);
  }
  // Floats end here too: 1.0 gives "invalid type: floating point `1.0`, expected i32".
  return fail(wrong_type(v, name));
}

}  // namespace

std::string wrong_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string wrong_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

Result<Json> parse_object(std::string_view command, std::string_view text) {
  auto parsed = parse_json(text);
  // Tested before the general case so that excessive nesting keeps the parser's own message; other
  // syntax errors and valid non-objects such as `[1]` share the text below.
  if (!parsed && parsed.error().too_deep) {
    return fail(fmt::format("invalid args for command `{}`: {}", command, parsed.error().message));
  }
  if (!parsed || !parsed->is_object()) {
    return fail(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  }
  return std::move(*parsed);
}

namespace kind {

Result<std::string> Text::read(const Json& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  return v.get<std::string>();
}

// `take_arg` turns null into an empty optional before calling this; a null passed directly is
// refused as a wrong type.
Result<std::optional<std::string>> OptText::read(const Json& v) { return Text::read(v); }

Result<int32_t> I32::read(const Json& v) { return read_integer<int32_t>(v, "i32"); }

Result<std::optional<int32_t>> OptI32::read(const Json& v) { return I32::read(v); }

Result<int64_t> I64::read(const Json& v) { return read_integer<int64_t>(v, "i64"); }

Result<std::size_t> Index::read(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    // Can only be true where size_t is narrower than 64 bits.
    if (n > std::numeric_limits<std::size_t>::max()) return fail(wrong_value(v, "usize"));
    return static_cast<std::size_t>(n);
  }
  if (v.is_number_integer()) return fail(wrong_value(v, "usize"));  // negative
  return fail(wrong_type(v, "usize"));
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<double> F64::read(const Json& v) {
  if (!v.is_number()) return fail(wrong_type(v, "f64"));
  return v.get<double>();
}

Result<float> F32::read(const Json& v) {
  if (!v.is_number()) return fail(wrong_type(v, "f32"));
  // Narrowed as a 32-bit value; beyond its range it becomes an infinity.
  const double d = v.get<double>();
  // Tested before the cast, because C++ leaves converting a double outside float's range
  // undefined.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Result<std::vector<std::string>> TextList::read(const Json& v) {
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(v.size());
  for (const auto& item : v) {
    // One misfit refuses the whole list, and the reason describes the item without its position.
    if (!item.is_string()) return fail(wrong_type(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace kind
}  // namespace halvo::util::args
