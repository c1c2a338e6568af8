/*
 * Walks JSON text with one cursor, pos_, handing values to the caller piece by piece. The caller
 * peeks at the next value's kind, then calls the matching read or begin method; a container is
 * walked by looping on next_key or next_element until it returns false, with one value consumed
 * per turn. Nesting levels share depth_ and first_, and strings with escapes share scratch_.
 * Failures throw ReadError with the cursor's place, so some methods move the cursor just before
 * failing.
 */
#include "subsonic/json_reader.h"

#include <fmt/core.h>

#include <cstring>

#include "util/json_parse.h"
#include "util/text.h"

namespace halvo::subsonic::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Reader::located(std::string message) const {
  std::size_t line = 1, col = 0;
  std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, col);
}

void Reader::fail(std::string message) const {
  throw ReadError{located(std::move(message)), false};
}

void Reader::fail_syntax(std::string message) const {
  throw ReadError{located(std::move(message)), true};
}

// Judges by the first byte alone and leaves the cursor on it. A word such as "nope" therefore
// counts as Null here and fails later, in read_null().
Kind Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      fail_syntax("expected value");
  }
}

void Reader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Tells a cut-off word from a wrong one: "nul" at the end of the text is reported as EOF,
    // "nux" as a bad ident.
    if (text_.size() - pos_ < word.size() &&
        word.substr(0, text_.size() - pos_) == text_.substr(pos_)) {
      pos_ = text_.size();
      fail_syntax("EOF while parsing a value");
    }
    fail_syntax("expected ident");
  }
  pos_ += word.size();
}

void Reader::read_null() {
  skip_ws();
  expect_literal("null");
}

bool Reader::read_bool() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  // Reached for anything but 't', including the end of the text, where the empty remainder counts
  // as a cut-off word and gives the EOF error.
  expect_literal("false");
  return false;
}

// Checks the grammar but converts nothing; the caller gets the digits as a view into the text and
// does its own range check. The integer flag follows the spelling, not the value, so "1e2" and
// "1.0" both clear it.
Reader::Number Reader::read_number() {
  skip_ws();
  std::size_t start = pos_;
  bool integer = true;
  // Past the end this yields a byte that matches no test below, which spares each test its own
  // bounds check.
  auto at = [&](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  if (at(pos_) == '-') ++pos_;
  if (at(pos_) == '0') {
    ++pos_;
    // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" fails.
    if (is_digit(at(pos_))) fail_syntax("invalid number");
  } else if (is_digit(at(pos_))) {
    while (is_digit(at(pos_))) ++pos_;
  } else {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    fail_syntax("invalid number");
  }
  if (at(pos_) == '.') {
    integer = false;
    ++pos_;
    if (!is_digit(at(pos_))) {
      if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    integer = false;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!is_digit(at(pos_))) {
      if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (is_digit(at(pos_))) ++pos_;
  }
  return {text_.substr(start, pos_ - start), integer};
}

std::string_view Reader::scan_string() {
  // At the opening quote.
  ++pos_;
  std::size_t start = pos_;
  // Fast path: no escape before the closing quote.
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      // The view points into the source text, so nothing is copied.
      return text_.substr(start, pos_ - 1 - start);
    }
    if (c == '\\') break;
    if (c < 0x20) fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
  }
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
  // An escape was met, so the bytes before it are copied and decoding goes on in scratch_. The
  // returned view then refers to scratch_ and is overwritten by the next string that has an
  // escape.
  scratch_.assign(text_.substr(start, pos_ - start));
  while (true) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return scratch_;
    }
    if (c < 0x20) fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    ++pos_;
    scan_escape();
  }
}

void Reader::scan_escape() {
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a string");
  char e = text_[pos_++];
  switch (e) {
    case '"':
      scratch_.push_back('"');
      break;
    case '\\':
      scratch_.push_back('\\');
      break;
    case '/':
      scratch_.push_back('/');
      break;
    case 'b':
      scratch_.push_back('\b');
      break;
    case 'f':
      scratch_.push_back('\f');
      break;
    case 'n':
      scratch_.push_back('\n');
      break;
    case 'r':
      scratch_.push_back('\r');
      break;
    case 't':
      scratch_.push_back('\t');
      break;
    case 'u': {
      uint32_t cp = scan_hex4();
      if (cp >= 0xDC00 && cp <= 0xDFFF) fail_syntax("lone leading surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u") fail_syntax("unexpected end of hex escape");
        pos_ += 2;
        uint32_t low = scan_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail_syntax("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      util::append_utf8(scratch_, cp);
      break;
    }
    default:
      // Steps back onto the rejected character so that the error location refers to it.
      --pos_;
      fail_syntax("invalid escape");
  }
}

uint32_t Reader::scan_hex4() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    fail_syntax("EOF while parsing a string");
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(text_[pos_ + i]);
    if (h < 0) {
      // Moves to the offending digit for the error location; on success the cursor advances past
      // all four at once.
      pos_ += i;
      fail_syntax("invalid escape");
    }
    v = v * 16 + static_cast<uint32_t>(h);
  }
  pos_ += 4;
  return v;
}

std::string_view Reader::read_string() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') fail_syntax("expected string");
  return scan_string();
}

// Steps over the opening bracket without checking it, so the caller must have seen it through
// peek().
void Reader::enter() {
  // Deeper nesting fails instead of exhausting the stack on hostile input.
  if (++depth_ > util::kMaxJsonDepth) fail_syntax(util::too_deep_text());
  ++pos_;
  first_ = true;
}

void Reader::begin_object() {
  skip_ws();
  enter();
}

void Reader::begin_array() {
  skip_ws();
  enter();
}

bool Reader::next_key(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
  char c = text_[pos_];
  if (first_) {
    if (c == '}') goto close;
  } else {
    if (c == '}') goto close;
    if (c != ',') fail_syntax("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    if (text_[pos_] == '}') fail_syntax("trailing comma");
  }
  if (text_[pos_] != '"') fail_syntax("key must be a string");
  key = scan_string();
  skip_ws();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
  if (text_[pos_] != ':') fail_syntax("expected `:`");
  ++pos_;
  // Cleared before the value is read. A nested container sets the flag again on entry and clears
  // it on closing, so the parent then expects a comma or its own closing bracket.
  first_ = false;
  return true;
close:
  ++pos_;
  --depth_;
  first_ = false;
  return false;
}

bool Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') fail_syntax("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    if (text_[pos_] == ']') fail_syntax("trailing comma");
  }
  first_ = false;
  return true;
}

// Recurses once per nesting level, bounded by the depth check in enter(). Skipped values still go
// through the full syntax checks.
void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null:
      read_null();
      return;
    case Kind::Bool:
      read_bool();
      return;
    case Kind::Number:
      read_number();
      return;
    case Kind::String:
      // peek() has already skipped white space and found the quote that scan_string() relies on.
      scan_string();
      return;
    case Kind::Array:
      begin_array();
      while (next_element()) skip_value();
      return;
    case Kind::Object: {
      begin_object();
      std::string_view key;
      while (next_key(key)) skip_value();
      return;
    }
  }
}

// Meant for after the outermost value has been read: in "{} x" the x fails.
void Reader::expect_end() {
  skip_ws();
  if (pos_ < text_.size()) fail_syntax("trailing characters");
}

// Scalars are read in order to quote them, leaving the cursor behind them, while arrays and
// objects leave it on the bracket. A malformed scalar throws its own syntax error instead of being
// described.
std::string Reader::describe_next() {
  switch (peek()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", read_bool());
    case Kind::Number: {
      Number n = read_number();
      return fmt::format("{} `{}`", n.integer ? "integer" : "floating point", n.text);
    }
    case Kind::String:
      return fmt::format("string \"{}\"", read_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace halvo::subsonic::json
