#pragma once

// The core's one HTTP transport, over libcurl. Every request that leaves the program goes
// through it: GET or POST with the caller's headers, only the schemes the caller allows (on
// redirects too, which are followed only when asked for), TLS verification always on, a limit
// on connecting and on a stalled transfer, a floor under the speed of a reply, a cap on its
// size, and an abort that ends it at once from any thread. Each caller composes its own error
// texts from what a transfer reports.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::net {

// A connection pool (with its DNS and TLS-session caches) shared by every transfer given it.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Limits {
  std::chrono::milliseconds connect_timeout;
  // A transfer that moves no byte for this long (waiting for the head included) fails.
  std::chrono::seconds stall_timeout;
  // Once `slow_grace` has passed since the first byte of the reply, a transfer whose bytes
  // since then average less than `min_bytes_per_second` fails: a server that trickles a few
  // bytes now and then never trips the stall limit. Zero: no floor.
  std::chrono::milliseconds slow_grace{0};
  uint64_t min_bytes_per_second = 0;
  // A body longer than this (stated or received) fails before more of it is held.
  uint64_t max_body_bytes = UINT64_MAX;
};

// Ends a running transfer from any thread at once, also while it waits for the server. A
// transfer started after trigger() ends before it sends anything.
class Abort {
 public:
  Abort() = default;
  Abort(const Abort&) = delete;
  Abort& operator=(const Abort&) = delete;

  void trigger();
  bool triggered() const;

 private:
  friend struct Running;
  mutable std::mutex mutex_;
  bool triggered_ = false;
  void* multi_ = nullptr;  // the running transfer's multi handle, to wake its wait
};

struct Request {
  std::string url;
  // The body of a POST; without one the request is a GET.
  std::optional<std::string_view> post_body;
  // Header lines in the order they go out: "Name: value"; "Name:" drops a header that would
  // otherwise be sent; "Name;" sends the header with an empty value.
  std::vector<std::string> headers;
  // The schemes the address, and any redirect, may use ("http,https", "https").
  const char* protocols = "http,https";
  bool follow_redirects = false;
  // A PEM file of authorities trusted besides the system's; empty for none.
  std::string extra_ca_file;
  std::string user_agent;          // no User-Agent header when empty
  bool accept_compressed = false;  // offer every encoding libcurl can undo
  // Shares connections with the other transfers of the pool; none: a connection of its own.
  Pool* pool = nullptr;
};

// The head of the final response (after any redirects that were followed).
struct Head {
  int status = 0;
  std::optional<uint64_t> content_length;   // the stated body length, when there is one
  std::optional<std::string> content_type;  // first Content-Type value, as sent
};

enum class End {
  Complete,   // the whole body arrived
  Cancelled,  // a callback returned false, or the transfer was aborted
  NoHead,     // no final response head arrived: address unusable, no connection, TLS, ...
  BodyBroken  // the head arrived, the body broke off (or passed the cap, or the speed floor)
};

struct Outcome {
  End end = End::Complete;
  std::string error;       // a short description for NoHead and BodyBroken, never with the query
  bool too_large = false;  // the body passed `max_body_bytes`
};

// Sends `request`. `on_head` is called once with the final head before any body byte (also for
// an empty body); `on_chunk` with each piece of the body as it arrives. Either returning false,
// or `abort`, ends the transfer as Cancelled. Runs wholly on the calling thread.
Outcome transfer(const Request& request, const Limits& limits,
                 const std::function<bool(const Head&)>& on_head,
                 const std::function<bool(std::string_view)>& on_chunk, Abort* abort = nullptr);

// The text of a failed transfer: "<no_head>: <description>" when no head arrived,
// "<body_broken>: <description>" when the body broke off; nothing for one that completed or was
// cancelled.
std::optional<std::string> failure_text(const Outcome& outcome, std::string_view no_head,
                                        std::string_view body_broken);

struct Reply {
  Outcome outcome;
  std::optional<Head> head;  // when a final head arrived
  std::string body;
};

// Sends `request` and collects the whole body. When `read_body` is given and answers false for
// the head, the body is not read and the reply ends as Cancelled with that head.
Reply fetch(const Request& request, const Limits& limits,
            const std::function<bool(const Head&)>& read_body = {}, Abort* abort = nullptr);

struct Address {
  std::string scheme;  // in lower case
  std::string host;    // an IPv6 host in brackets
};

// The scheme and host of an absolute address as libcurl reads them; nullopt when it is not one.
std::optional<Address> parse_address(const std::string& url);

// Whether the status is a success (200 to 299).
constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view reason_phrase(int status);

// "404 Not Found"
std::string status_text(int status);

}  // namespace halvo::net
