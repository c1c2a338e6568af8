#pragma once

#include <expected>
#include <string>

namespace halvo {

// Every fallible operation answers its value or one human-readable error text; the text is
// composed where the failure happens and passed up unchanged.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace halvo
