#include "commands/ai_relay.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "subsonic/http.h"

namespace halvo::commands {
namespace {

constexpr std::string_view kMessagesPath = "/v1/messages";
constexpr std::string_view kApiVersion = "2023-06-01";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlText>;

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// The full address of the Messages API, or why the key may not go to this host: only https,
// and plain http only to this computer, so the key never crosses a network in the clear.
Result<std::string> messages_url(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, host.c_str(), 0) != CURLUE_OK) {
    return fail(fmt::format("the AI host {} is not an address", host));
  }
  char* raw_scheme = nullptr;
  char* raw_host = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  curl_url_get(url.get(), CURLUPART_HOST, &raw_host, 0);
  CurlString scheme(raw_scheme), name(raw_host);
  const std::string_view s = scheme ? scheme.get() : "";
  const std::string_view h = name ? name.get() : "";
  if (s == "https" || (s == "http" && is_loopback(h))) return host + std::string(kMessagesPath);
  return fail(fmt::format(
      "the AI host {} must be an https address (plain http only on this computer)", host));
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
  std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

RelayOptions relay_options_from_environment() {
  RelayOptions options;
  const char* host = std::getenv("HALVO_AI_HOST");
  if (host != nullptr && *host != '\0') options.host = host;
  return options;
}

Result<std::string> relay_messages(const RelayOptions& options, const std::string& api_key,
                                   const std::string& body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto url = messages_url(options.host);
  if (!url) return fail(fmt::format("HTTP request failed: {}", url.error()));
  // A line break in the key would end the header early and smuggle the rest into the request;
  // the text names the fault, never the key.
  if (has_control_character(api_key)) {
    return fail("HTTP request failed: the API key holds a control character, which a header "
                "value cannot carry");
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("HTTP request failed: could not create an HTTP handle");
  CURL* h = easy.get();

  // In this order: key, version, type. The two empty entries drop curl's own Accept and
  // Expect headers (the latter would hold a large body back for a 100 Continue).
  curl_slist* raw = nullptr;
  const std::string key_header = "x-api-key: " + api_key;
  const std::string version_header = fmt::format("anthropic-version: {}", kApiVersion);
  for (const std::string& line :
       {key_header, version_header, std::string("content-type: application/json"),
        std::string("Accept:"), std::string("Expect:")}) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw);
      return fail("HTTP request failed: out of memory");
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect would carry the key to wherever it points: the 3xx comes back as an error.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // Once a response head arrived the request went out; what failed was its body.
    if (status != 0) return fail(fmt::format("Failed to read response: {}", curl_text(rc, errbuf)));
    return fail(fmt::format("HTTP request failed: {}", curl_text(rc, errbuf)));
  }
  if (status < 200 || status > 299) {
    return fail(fmt::format("Anthropic API error ({}): {}",
                            subsonic::http::status_text(static_cast<int>(status)), reply));
  }
  return reply;
}

CommandResult proxy_anthropic(const state::StatePtr&, std::string api_key, std::string body) {
  auto reply = relay_messages(relay_options_from_environment(), api_key, body);
  if (!reply) return fail(std::move(reply.error()));
  return text_reply(*reply);
}

}  // namespace halvo::commands
