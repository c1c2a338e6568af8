#pragma once

// Replies in every shape a slow, broken or hostile server gives them (a stall before the head
// or after it, a trickle, a body cut short, a body without end), for the loopback fakes of the
// servers the program talks to.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Response;
}

namespace halvo::testing {

struct FakeReply {
  enum class Mode {
    Whole,     // the body with its Content-Length
    Stall,     // nothing at all until `delay` passes or release_stalls()/the server stops
    Trickle,   // `piece` bytes at a time, `delay` apart, with the full Content-Length up front
    CutShort,  // the head promises `body` plus `missing` bytes; the connection closes after `body`
    Chunked,   // chunked transfer coding, `piece` bytes per chunk, `delay` apart
    StallAfterHead,  // the head with the full Content-Length at once, the body only after
                     // `delay` passes or release_stalls()/the server stops
    Endless,         // chunked, `body` over and over without end, as fast as the client reads; it
                     // ends when the client goes away or the server stops (or after kEndlessLimit)
  };
  // An endless body still stops by itself after this many bytes.
  static constexpr std::size_t kEndlessLimit = std::size_t{16} << 30;

  int status = 200;
  std::string body;
  std::optional<std::string> content_type = "application/json";  // nullopt: no such header
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Whole;
  std::chrono::milliseconds delay{0};
  std::size_t piece = 1;
  std::size_t missing = 100;
};

// Serves FakeReply values into a server's responses, and ends their waits when the test lets
// the stalls go or the server stops. It must outlive the server's threads.
class ReplyShaper {
 public:
  // Taken when a request arrives: a later release_stalls() lets its reply go on.
  uint64_t generation() const;
  void serve(FakeReply reply, uint64_t generation, httplib::Response& res);

  // Lets every stalled reply go on at once.
  void release_stalls();
  // Ends every wait and every endless body; called before the server stops.
  void stop();
  // How many replies are held back right now: in a stall, or between two pieces of a trickle.
  std::size_t held() const;

 private:
  // Waits until `at_most` passes (for ever when zero), stop(), or release_stalls() is called
  // after the request arrived (`generation`). True when the wait ended early.
  bool wait_released(std::chrono::milliseconds at_most, uint64_t generation);
  bool stopping() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t release_generation_ = 0;
  std::size_t held_ = 0;
};

}  // namespace halvo::testing
