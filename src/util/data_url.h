#pragma once

#include <string>
#include <string_view>

namespace halvo::util {

// Base64 with the standard alphabet and "=" padding, on one line.
std::string base64_encode(std::string_view bytes);

// "data:" + content type + ";base64," + the bytes in Base64: an image the page can show without
// another request.
std::string data_url(std::string_view content_type, std::string_view bytes);

}  // namespace halvo::util
