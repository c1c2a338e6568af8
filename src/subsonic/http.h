#pragma once

// The client's HTTP transport over libcurl: one shared connection pool per sign-in, GET only,
// http and https only (on redirects too), TLS verification on, finite connect and stall limits,
// a floor under the speed of a reply and a cap on its size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::subsonic::http {

// A connection pool (with its DNS and TLS-session caches) shared by every copy of one client.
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

// The head of the final response (after any redirects).
struct Head {
  int status = 0;
  std::optional<uint64_t> content_length;     // the stated body length, when there is one
  std::optional<std::string> content_type;    // first Content-Type value, as sent
};

enum class End {
  Complete,   // the whole body arrived
  Cancelled,  // a callback returned false, or the transfer was aborted
  NoHead,     // no final response head arrived: address unusable, no connection, TLS, ...
  BodyBroken  // the head arrived, the body broke off
};

struct Outcome {
  End end = End::Complete;
  std::string error;  // a short description for NoHead and BodyBroken, never with the query
};

// GET `url`. `on_head` is called once with the final head before any body byte (also for an
// empty body); `on_chunk` with each piece of the body as it arrives. Either returning false, or
// `abort`, ends the transfer as Cancelled. Runs wholly on the calling thread.
Outcome get(Pool& pool, const std::string& url, const Limits& limits,
            const std::function<bool(const Head&)>& on_head,
            const std::function<bool(std::string_view)>& on_chunk, Abort* abort = nullptr);

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view reason_phrase(int status);

// "404 Not Found"
std::string status_text(int status);

}  // namespace halvo::subsonic::http
