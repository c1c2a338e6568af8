#pragma once

// Downloads for the updater: HTTPS only (redirects included), the server's certificate checked
// against the system's authorities plus an optional extra bundle, a cap on the body's size.

#include <chrono>
#include <cstddef>
#include <string>

#include "util/result.h"

namespace halvo::update {

struct FetchOptions {
  std::string extra_ca_file;  // a PEM bundle trusted besides the system's; empty for none
  std::size_t max_bytes = 0;
  std::chrono::seconds connect_timeout{15};
  // A transfer that moves less than one byte per second for this long fails.
  std::chrono::seconds stall_timeout{30};
};

// The body of a 2xx answer to a GET of `url`. `what` names the download in error texts
// ("the release feed").
Result<std::string> fetch_https(const std::string& url, const FetchOptions& options,
                                std::string_view what);

}  // namespace halvo::update
