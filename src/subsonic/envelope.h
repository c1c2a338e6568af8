#pragma once

// The reply envelope: {"subsonic-response": {"status", "version", "error", <payload key>}}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::subsonic {

struct SubsonicError {
  int32_t code = 0;
  std::string message;

  bool operator==(const SubsonicError&) const = default;
};

// For replies that carry no payload (ping and the status-only endpoints).
struct NoPayload {
  bool operator==(const NoPayload&) const = default;
};

template <class P>
struct SubsonicEnvelope {
  std::string status;
  std::string version;
  std::optional<SubsonicError> error;
  std::optional<P> payload;  // absent or null: none
};

// Reads a whole reply, given as UTF-8 text (the client checks and repairs the body once, before
// it gets here). The outer object (or a one-element array) holds "subsonic-response"; the
// envelope must be an object in which `status`, `version`, `error` and `payload_key` may each
// occur once, every other key being skipped. With NoPayload, `payload_key` is ignored. Any
// failure anywhere, payload included, fails the whole reply with the reader's message.
template <class P>
Result<SubsonicEnvelope<P>> parse_response(std::string_view text, std::string_view payload_key);

// The status and error of a reply in the API's XML form (`<subsonic-response status="failed">`
// holding `<error code="70" message="..."/>`), which some servers send where JSON was asked for;
// nothing when the text is no such reply. The version is not read.
std::optional<SubsonicEnvelope<NoPayload>> parse_xml_status(std::string_view text);

}  // namespace halvo::subsonic
