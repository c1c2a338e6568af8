#pragma once

// The assistant's one door to the AI service: a finished Messages API request body and the
// user's key go out as one POST; the reply body comes back unchanged.

#include <chrono>
#include <cstdint>
#include <string>

#include "commands/reply.h"
#include "state/state.h"
#include "subsonic/client.h"
#include "util/result.h"

namespace halvo::commands {

// The service's base address when HALVO_AI_HOST is not set.
inline constexpr const char* kDefaultAiHost = "https://api.anthropic.com";

struct RelayOptions {
  // Base address of the service (scheme, host, optional port); "/v1/messages" is appended.
  std::string host = kDefaultAiHost;
  std::chrono::milliseconds connect_timeout{15'000};
  // A reply that moves no byte for this long fails; a long answer may take minutes to start.
  std::chrono::seconds stall_timeout{300};
  // Once it has begun, a reply has the speed floor of the server's own covers.
  std::chrono::milliseconds slow_grace = subsonic::ClientLimits{}.slow_grace;
  uint64_t min_bytes_per_second = subsonic::ClientLimits{}.min_bytes_per_second;
  // The longest answers run to a few MB of JSON.
  uint64_t max_reply_bytes = 16ull << 20;
};

// The options with the host from HALVO_AI_HOST when it is set and not empty.
RelayOptions relay_options_from_environment();

// Sends `body` byte for byte with the key and answers the reply body of a 2xx status. Failures:
// "HTTP request failed: {}" (nothing or not all was sent: no connection, TLS, a key that a
// header cannot carry, a host that may not receive the key), "Failed to read response: {}"
// (also a reply past the cap or below the speed floor), "Anthropic API error ({status} {reason}):
// {whole body}". No retry, no redirect followed.
Result<std::string> relay_messages(const RelayOptions& options, const std::string& api_key,
                                   const std::string& body);

// The command: relay_messages with the options from the environment; the answer is the reply
// body as a JSON string. Uses nothing of the state, so it works before `connect`.
CommandResult proxy_anthropic(const state::StatePtr& state, std::string api_key, std::string body);

}  // namespace halvo::commands
