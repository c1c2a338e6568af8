#pragma once

#include <cstddef>
#include <string_view>

namespace halvo::util {

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character. Used wherever a reply body is quoted in a log line or an error text.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// `text` without the white space at either end, white space as Unicode defines it (the
// White_Space property: ASCII blanks and controls 9 to 13, and the UTF-8 forms of the others
// such as the no-break and ideographic spaces).
std::string_view trim_white_space(std::string_view text);

// Whether `a` and `b` are equal once the ASCII letters A to Z are folded onto a to z; every other
// byte must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Whether `word` occurs anywhere in `text`, ASCII letters folded as in ascii_iequal.
bool ascii_icontains(std::string_view text, std::string_view word);

}  // namespace halvo::util
