/*
 * Downloads one https resource into memory and turns a failure into a text that names what was
 * being fetched. The address is checked before any request is made. Afterwards the reply is judged
 * in a fixed order, first size, then transfer, then HTTP status, and only then is the body handed
 * over.
 */
#include "update/fetch.h"

#include <fmt/format.h>

#include "net/transfer.h"
#include "util/text.h"

namespace halvo::update {
namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  return url.size() > kPrefix.size() && util::ascii_istarts_with(url, kPrefix);
}

}  // namespace

Result<std::string> fetch_https(const std::string& url, const FetchOptions& options,
                                std::string_view what) {
  if (!is_https(url))
    return fail(fmt::format("The address of {} is not an https address: {}", what, url));
  net::Request request;
  request.url = url;
  request.protocols = "https";
  request.follow_redirects = true;
  request.extra_ca_file = options.extra_ca_file;
  request.user_agent = "halvo/" HALVO_VERSION;
  request.accept_compressed = true;
  net::Limits limits{options.connect_timeout, options.stall_timeout};
  limits.max_body_bytes = options.max_bytes;

  // The body of a failed status is not read.
  net::Reply reply = net::fetch(request, limits,
                                [](const net::Head& head) { return net::is_success(head.status); });
  // Asked before the general failure text, so that an oversized body is reported with its limit.
  if (reply.outcome.too_large) {
    return fail(
        fmt::format("Could not download {}: larger than {} bytes", what, options.max_bytes));
  }
  const std::string failed_download = fmt::format("Could not download {}", what);
  if (auto failed = net::failure_text(reply.outcome, failed_download, failed_download))
    return fail(std::move(*failed));
  // A status such as 404 must not pass as a download with an empty body.
  if (reply.head && !net::is_success(reply.head->status)) {
    return fail(fmt::format("Could not download {}: the server answered HTTP {}", what,
                            reply.head->status));
  }
  return std::move(reply.body);
}

}  // namespace halvo::update
