/*
 * Checks, repairs, cuts, trims and compares text as bytes, without consulting the locale.
 * Validation and repair both step through the input with utf8_sequence, which decides what is one
 * character and what is one bad piece. The case-insensitive functions rest on fold, which changes
 * only A to Z, so bytes beyond ASCII have to match exactly.
 */
#include "util/text.h"

#include <cstring>

namespace halvo::util {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid; `bad` then
// holds the length of the maximal invalid subpart (at least 1). Overlong forms, surrogates and
// code points past U+10FFFF are invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty; both callers test their index
  // against the size first.
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // The range for the second byte, narrowed below for four lead bytes: E0 80 80 would be overlong,
  // so after E0 it starts at A0, and ED A0 80 would be a surrogate, so after ED it ends at 9F.
  // Later bytes get the full range back.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char x = b(i);
    if (x < lo || x > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    // Bytes accepted so far form the bad piece if the next one fails: E2 82 41 answers 0 with
    // `bad` at 2, so 41 is read afresh as a character of its own.
    bad = i + 1;
  }
  return need + 1;
}

unsigned char fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool is_ascii_white_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::string_view kMultiByteWhiteSpace[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The length of the white space character that `text` begins (or, with `at_end`, ends) with,
// or 0.
std::size_t white_space_at(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(at_end ? text.back() : text.front())) return 1;
  for (const auto ws : kMultiByteWhiteSpace) {
    if (at_end ? text.ends_with(ws) : text.starts_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is in range because the text is longer than max_bytes. Cutting 61 C3 A9 at 2 bytes
  // finds the continuation byte A9 there, steps back to C3 and keeps only 61.
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Text that is all white space is emptied by the first loop; white_space_at answers 0 for empty
// text, which ends both loops.
std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case; take eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      uint64_t word;
      // Copied rather than read through a cast pointer, since the position may not be aligned for
      // a 64-bit read.
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the mask is the same for every
      // byte, so byte order does not matter. The single-byte step below then walks up to that
      // byte.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) {
      // One U+FFFD stands for a whole bad piece, not for each of its bytes; `bad` is at least 1,
      // so the loop moves on.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The lead byte takes the top bits and each continuation byte six more: U+20AC becomes E2 82 AC.
// The result is valid UTF-8 only for a code point up to U+10FFFF that is no surrogate.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // With equal sizes, a prefix match covers the whole text.
  return a.size() == b.size() && ascii_istarts_with(a, b);
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(fold(c));
  return out;
}

bool ascii_icontains(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  // An empty word matches at position 0, even in empty text.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (ascii_iequal(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

}  // namespace halvo::util
