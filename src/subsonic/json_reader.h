#pragma once

// A strict pull reader over JSON text. Unlike a DOM parse it hands over an object's keys in
// document order with repeated keys kept, and it tells integers from numbers written with a
// fraction or an exponent; the record readers build on both. It reads straight into records,
// without an intermediate tree, so large replies cost little more than the scan.
//
// Failures are thrown as ReadError and never leave this subsystem: the public entry points
// (records_json.h, envelope.h) turn them into error texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::subsonic::json {

struct ReadError {
  std::string message;  // carries " at line L column C"
  bool syntax = false;  // the text is no JSON at all (as opposed to JSON of the wrong shape)
};

enum class Kind { Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  // `text` must stay alive while the reader is used and is expected to be valid UTF-8 (see
  // util::to_valid_utf8); strings handed out may point into it.
  explicit Reader(std::string_view text) : text_(text) {}

  // The kind of the next value, after white space. Fails on the end of the text or a byte that
  // starts no value.
  Kind peek();

  void read_null();
  bool read_bool();

  struct Number {
    std::string_view text;
    bool integer = false;  // no fraction and no exponent
  };
  Number read_number();

  // The decoded string; the view lives until the next string or key is read.
  std::string_view read_string();

  // Objects: begin_object() consumes "{"; each next_key() consumes the separator and the key and
  // its colon and returns true, or consumes "}" and returns false.
  void begin_object();
  bool next_key(std::string_view& key);

  // Arrays: begin_array() consumes "["; next_element() consumes the separator and returns true
  // when an element follows, or consumes "]" and returns false.
  void begin_array();
  bool next_element();

  // Reads and checks one value of any kind, keeping nothing of it.
  void skip_value();

  // Only white space may follow the value.
  void expect_end();

  // A rewind point for readers that try one shape and then another.
  struct Mark {
    std::size_t pos;
    int depth;
    bool first;
  };
  Mark mark() const { return {pos_, depth_, first_}; }
  void reset(const Mark& m) {
    pos_ = m.pos;
    depth_ = m.depth;
    first_ = m.first;
  }

  // A data error at the current place: "{message} at line L column C".
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_syntax(std::string message) const;

  // How the value that starts at the current place is named in a type error ("integer `5`",
  // "string \"x\"", "map", ...). Consumes nothing.
  std::string describe_next();

 private:
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  std::string located(std::string message) const;
  std::string_view scan_string();
  // After a backslash: appends the escaped character to scratch_.
  void scan_escape();
  // Four hex digits of a \u escape.
  uint32_t scan_hex4();
  void enter();
  void expect_literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool first_ = false;  // inside a container: no element or key read yet
  std::string scratch_;
};

}  // namespace halvo::subsonic::json
