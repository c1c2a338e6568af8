#include "commands/ai_relay.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "net/transfer.h"

namespace halvo::commands {
namespace {

constexpr std::string_view kMessagesPath = "/v1/messages";
constexpr std::string_view kApiVersion = "2023-06-01";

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
  const auto address = net::parse_address(host);
  if (!address) return fail(fmt::format("the AI host {} is not an address", host));
  if (address->scheme == "https" || (address->scheme == "http" && is_loopback(address->host)))
    return host + std::string(kMessagesPath);
  return fail(fmt::format(
      "the AI host {} must be an https address (plain http only on this computer)", host));
}

// The key goes out as given, also when it is empty: libcurl would leave out a header line whose
// value is empty or blank, and its "name;" form sends the header with an empty value instead.
std::string key_header(const std::string& api_key) {
  if (api_key.find_first_not_of(' ') == std::string::npos) return "x-api-key;";
  return "x-api-key: " + api_key;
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
  auto url = messages_url(options.host);
  if (!url) return fail(fmt::format("HTTP request failed: {}", url.error()));
  // A line break in the key would end the header early and smuggle the rest into the request;
  // the text names the fault, never the key.
  if (has_control_character(api_key)) {
    return fail(
        "HTTP request failed: the API key holds a control character, which a header "
        "value cannot carry");
  }

  net::Request request;
  request.url = std::move(*url);
  request.post_body = body;
  // In this order: key, version, type. The two empty entries drop curl's own Accept and
  // Expect headers (the latter would hold a large body back for a 100 Continue).
  request.headers = {key_header(api_key), fmt::format("anthropic-version: {}", kApiVersion),
                     "content-type: application/json", "Accept:", "Expect:"};
  // A redirect would carry the key to wherever it points: the 3xx comes back as an error.
  request.follow_redirects = false;
  net::Limits limits{options.connect_timeout, options.stall_timeout};
  limits.slow_grace = options.slow_grace;
  limits.min_bytes_per_second = options.min_bytes_per_second;
  limits.max_body_bytes = options.max_reply_bytes;

  net::Reply reply = net::fetch(request, limits);
  // Once a response head arrived the request went out; what failed was its body.
  if (auto failed =
          net::failure_text(reply.outcome, "HTTP request failed", "Failed to read response"))
    return fail(std::move(*failed));
  if (!net::is_success(reply.head->status)) {
    return fail(fmt::format("Anthropic API error ({}): {}", net::status_text(reply.head->status),
                            reply.body));
  }
  return std::move(reply.body);
}

CommandResult proxy_anthropic(const state::StatePtr&, std::string api_key, std::string body) {
  auto reply = relay_messages(relay_options_from_environment(), api_key, body);
  if (!reply) return fail(std::move(reply.error()));
  return text_reply(*reply);
}

}  // namespace halvo::commands
