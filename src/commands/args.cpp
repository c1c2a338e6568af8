#include "commands/args.h"

#include <fmt/format.h>

#include <limits>

#include "subsonic/records_json.h"
#include "util/json_writer.h"

namespace halvo::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

namespace {

// How a mismatching value is named in a reason: its JSON kind and, for scalars, the value.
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
      return fmt::format("string {}", util::dump_json(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string wrong_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string wrong_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

Result<int32_t> read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return fail(wrong_value(v, "i32"));
    }
    return static_cast<int32_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      return fail(wrong_value(v, "i32"));
    }
    return static_cast<int32_t>(n);
  }
  return fail(wrong_type(v, "i32"));
}

Result<subsonic::Song> read_song(const Json& v) {
  if (!v.is_object()) return fail(wrong_type(v, "struct Song"));
  return subsonic::deserialize_song(v);
}

}  // namespace

namespace kind {

Result<std::string> Text::read(const Json& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> OptText::read(const Json& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  return v.get<std::string>();
}

Result<int32_t> I32::read(const Json& v) { return read_i32(v); }

Result<std::optional<int32_t>> OptI32::read(const Json& v) {
  auto n = read_i32(v);
  if (!n) return fail(n.error());
  return *n;
}

Result<std::size_t> Index::read(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<std::size_t>::max()) return fail(wrong_value(v, "usize"));
    return static_cast<std::size_t>(n);
  }
  if (v.is_number_integer()) return fail(wrong_value(v, "usize"));  // negative
  return fail(wrong_type(v, "usize"));
}

Result<double> F64::read(const Json& v) {
  if (!v.is_number()) return fail(wrong_type(v, "f64"));
  return v.get<double>();
}

Result<float> F32::read(const Json& v) {
  if (!v.is_number()) return fail(wrong_type(v, "f32"));
  // Narrowed as a 32-bit value; beyond its range it becomes an infinity.
  const double d = v.get<double>();
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Result<subsonic::Song> Track::read(const Json& v) { return read_song(v); }

Result<std::vector<subsonic::Song>> TrackList::read(const Json& v) {
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  std::vector<subsonic::Song> songs;
  songs.reserve(v.size());
  for (const auto& item : v) {
    auto song = read_song(item);
    if (!song) return fail(song.error());
    songs.push_back(std::move(*song));
  }
  return songs;
}

Result<std::vector<std::string>> TextList::read(const Json& v) {
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return fail(wrong_type(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace kind
}  // namespace halvo::commands
