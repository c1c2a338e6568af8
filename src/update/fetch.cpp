#include "update/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "util/text.h"

namespace halvo::update {
namespace {

constexpr long kMaxRedirects = 10;

struct Body {
  std::string bytes;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body.bytes.size() + n > body.max_bytes) {
    body.too_large = true;
    return 0;  // ends the transfer
  }
  body.bytes.append(data, n);
  return n;
}

bool is_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  return url.size() > kPrefix.size() && util::ascii_istarts_with(url, kPrefix);
}

}  // namespace

Result<std::string> fetch_https(const std::string& url, const FetchOptions& options,
                                std::string_view what) {
  if (!is_https(url)) return fail(fmt::format("The address of {} is not an https address: {}", what, url));
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(fmt::format("Could not download {}: out of memory", what));
  CURL* h = curl.get();
  Body body;
  body.max_bytes = options.max_bytes;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's authorities stay trusted through the default folder; the extra bundle joins
  // them in place of the default bundle file, which holds the same authorities.
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(options.connect_timeout).count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "halvo/" HALVO_VERSION);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(h);
  if (body.too_large) {
    return fail(fmt::format("Could not download {}: larger than {} bytes", what, options.max_bytes));
  }
  if (rc != CURLE_OK) {
    std::string text = error[0] != '\0' ? error : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return fail(fmt::format("Could not download {}: {}", what, text));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return fail(fmt::format("Could not download {}: the server answered HTTP {}", what, status));
  }
  return std::move(body.bytes);
}

}  // namespace halvo::update
