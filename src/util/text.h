#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::util {

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character. Used wherever a reply body is quoted in a log line or an error text.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// `text` without the white space at either end, white space as Unicode defines it (the
// White_Space property: ASCII blanks and controls 9 to 13, and the UTF-8 forms of the others
// such as the no-break and ideographic spaces).
std::string_view trim_white_space(std::string_view text);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, one replacement per
// maximal invalid subpart (the decoding rule of the encoding standard). Text from outside (a
// server's reply, a file) passes here once; what comes out may be trusted to be UTF-8.
std::string to_valid_utf8(std::string_view bytes);

// Appends code point `cp` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Whether `a` and `b` are equal once the ASCII letters A to Z are folded onto a to z; every other
// byte must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix`, ASCII letters folded as in ascii_iequal.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// A copy with A to Z folded onto a to z.
std::string ascii_lower(std::string_view text);

// Whether `word` occurs anywhere in `text`, ASCII letters folded as in ascii_iequal.
bool ascii_icontains(std::string_view text, std::string_view word);

}  // namespace halvo::util
