#pragma once

#include <string_view>

namespace halvo::util {

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character. Used wherever a reply body is quoted in a log line or an error text.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace halvo::util
