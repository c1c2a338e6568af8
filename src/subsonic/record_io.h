#pragma once

// The one reader and writer behind every API record (internal to the client; the public entry
// points are in records_json.h and envelope.h).
//
// Reading, per record: an object's keys are taken in document order and matched byte for byte
// against each field's key and alternative key; an unknown key is skipped unexamined; a field met
// twice fails naming its key; after the last key the first required field not seen fails; a
// field with a default takes it when absent. A record may also come as an array of its values in
// declared order; it may stop early only where every remaining field has a default. Writing: one
// compact object, every key in declared order, null for none.

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subsonic/json_reader.h"
#include "util/json_writer.h"

namespace halvo::subsonic::io {

using json::Kind;
using json::Reader;

[[noreturn]] inline void type_error(Reader& r, std::string_view expected) {
  std::string found = r.describe_next();
  r.fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

template <class R>
R read_record(Reader& r);
template <class R>
void write_record(std::string& out, const R& value);
// "struct Song"
template <class R>
std::string_view record_name();

// Reading and writing by the value's kind. The primary template is a record.
template <class T>
struct Io {
  static T read(Reader& r) { return read_record<T>(r); }
  static void write(std::string& out, const T& v) { write_record<T>(out, v); }
};

template <>
struct Io<std::string> {
  static std::string read(Reader& r) {
    if (r.peek() != Kind::String) type_error(r, "a string");
    return std::string(r.read_string());
  }
  static void write(std::string& out, const std::string& v) { util::append_json_string(out, v); }
};

template <class Int>
struct IntIo {
  static Int read(Reader& r) {
    constexpr std::string_view expected = sizeof(Int) == 4 ? "i32" : "i64";
    if (r.peek() != Kind::Number) type_error(r, expected);
    Reader::Mark before = r.mark();
    Reader::Number n = r.read_number();
    if (!n.integer) {
      r.reset(before);
      type_error(r, expected);
    }
    Int value{};
    auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
    if (ec != std::errc() || end != n.text.data() + n.text.size()) {
      r.fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, expected));
    }
    return value;
  }
  static void write(std::string& out, Int v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  }
};

template <>
struct Io<int32_t> : IntIo<int32_t> {};
template <>
struct Io<int64_t> : IntIo<int64_t> {};

template <>
struct Io<bool> {
  static bool read(Reader& r) {
    if (r.peek() != Kind::Bool) type_error(r, "a boolean");
    return r.read_bool();
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class T>
struct Io<std::optional<T>> {
  static std::optional<T> read(Reader& r) {
    if (r.peek() == Kind::Null) {
      r.read_null();
      return std::nullopt;
    }
    return Io<T>::read(r);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Io<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct Io<std::vector<T>> {
  static std::vector<T> read(Reader& r) {
    if (r.peek() != Kind::Array) type_error(r, "a sequence");
    std::vector<T> list;
    r.begin_array();
    while (r.next_element()) list.push_back(Io<T>::read(r));
    return list;
  }
  static void write(std::string& out, const std::vector<T>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      const std::size_t before = out.size();
      Io<T>::write(out, list[i]);
      // A long list is written into room sized once from its first element (with some to
      // spare), not grown by doubling: each growth copies all written so far into new memory.
      if (i == 0)
        out.reserve(out.size() + (out.size() - before + 1) * (list.size() - 1) * 5 / 4 + 1);
    }
    out.push_back(']');
  }
};

// ---------------------------------------------------------------- record tables

template <class R>
struct FieldLayout {
  std::string_view key;
  std::string_view alt;  // the server's spelling, or empty
  bool required;
  bool has_default;
  void (*read)(Reader&, R&);
  void (*write)(std::string&, const R&);
  void (*set_default)(R&);  // when has_default
};

template <class R, class T>
R record_of(T R::*);
template <class R, class T>
T type_of(T R::*);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A field read and written by its member's kind; required unless the member is optional.
template <auto M>
constexpr FieldLayout<decltype(record_of(M))> field(std::string_view key,
                                                    std::string_view alt = {}) {
  using R = decltype(record_of(M));
  using T = decltype(type_of(M));
  return {key,
          alt,
          !is_optional_v<T>,
          false,
          [](Reader& r, R& rec) { rec.*M = Io<T>::read(r); },
          [](std::string& out, const R& rec) { Io<T>::write(out, rec.*M); },
          nullptr};
}

// A field that takes `set_default` when its key is absent (or its place is left off the end of
// the positional form); null is read by the member's kind.
template <auto M>
constexpr FieldLayout<decltype(record_of(M))> field_with_default(
    std::string_view key, std::string_view alt, void (*set_default)(decltype(record_of(M))&)) {
  auto f = field<M>(key, alt);
  f.required = false;
  f.has_default = true;
  f.set_default = set_default;
  return f;
}

template <class R, std::size_t N>
struct RecordLayout {
  std::string_view name;  // "struct Song"
  std::array<FieldLayout<R>, N> fields;
};

inline std::string length_text(std::string_view name, std::size_t n) {
  return fmt::format("{} with {} element{}", name, n, n == 1 ? "" : "s");
}

template <class R, std::size_t N>
R read_with(Reader& r, const RecordLayout<R, N>& layout) {
  static_assert(N <= 32);
  R rec{};
  Kind kind = r.peek();
  if (kind == Kind::Object) {
    r.begin_object();
    uint32_t seen = 0;
    std::string_view key;
    while (r.next_key(key)) {
      std::size_t i = 0;
      for (; i < N; ++i) {
        if (layout.fields[i].key == key ||
            (!layout.fields[i].alt.empty() && layout.fields[i].alt == key))
          break;
      }
      if (i == N) {
        r.skip_value();
        continue;
      }
      if (seen & (1u << i)) r.fail(fmt::format("duplicate field `{}`", layout.fields[i].key));
      layout.fields[i].read(r, rec);
      seen |= 1u << i;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (seen & (1u << i)) continue;
      if (layout.fields[i].required)
        r.fail(fmt::format("missing field `{}`", layout.fields[i].key));
      if (layout.fields[i].has_default) layout.fields[i].set_default(rec);
    }
    return rec;
  }
  if (kind == Kind::Array) {
    r.begin_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element()) {
        bool rest_defaulted = true;
        for (std::size_t j = i; j < N; ++j) rest_defaulted &= layout.fields[j].has_default;
        if (!rest_defaulted) {
          r.fail(fmt::format("invalid length {}, expected {}", i, length_text(layout.name, N)));
        }
        for (std::size_t j = i; j < N; ++j) layout.fields[j].set_default(rec);
        return rec;
      }
      layout.fields[i].read(r, rec);
    }
    if (r.next_element()) {
      std::size_t count = N;
      do {
        r.skip_value();
        ++count;
      } while (r.next_element());
      r.fail(fmt::format("invalid length {}, expected {}", count, length_text(layout.name, N)));
    }
    return rec;
  }
  type_error(r, layout.name);
}

template <class R, std::size_t N>
void write_with(std::string& out, const R& rec, const RecordLayout<R, N>& layout) {
  out.push_back('{');
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out.append(layout.fields[i].key);
    out += "\":";
    layout.fields[i].write(out, rec);
  }
  out.push_back('}');
}

}  // namespace halvo::subsonic::io
