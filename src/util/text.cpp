#include "util/text.h"

namespace halvo::util {

namespace {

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
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool ascii_icontains(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (ascii_iequal(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

}  // namespace halvo::util
