#pragma once

// The download of one track: a thread of its own appends the reply body to a StreamBuffer while
// the player decodes from it. The Download owns that thread: stop() ends the transfer at once
// (also while the server stalls), and destroying the Download stops and joins it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/stream_buffer.h"
#include "subsonic/client.h"
#include "subsonic/http.h"
#include "util/result.h"

namespace halvo::audio {

// How long a start waits for the server's reply head before it fails with "Stream error: {}".
inline constexpr std::chrono::milliseconds kHeadTimeout{20'000};

// One streaming request, run on the download thread: calls `on_head` once with the announced
// body length, then `on_chunk` per piece of the body; either answering false, or `abort`,
// cancels it.
using BodyFetch =
    std::function<Status(subsonic::http::Abort& abort,
                         const std::function<bool(std::optional<uint64_t> content_length)>& on_head,
                         const std::function<bool(std::string_view chunk)>& on_chunk)>;

class Download {
 public:
  // Starts `fetch` on the download thread.
  explicit Download(BodyFetch fetch);
  // The server's stream of track `id` through `client`. A reply that is the server's refusal
  // fails the start with the server's text (see SubsonicClient::stream); no decoder sees it.
  Download(const subsonic::SubsonicClient& client, const std::string& id);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Waits for the reply's head and answers the buffer the body goes to. Fails with the fetch's
  // own error when it ended without a head, "Stream error: timed out waiting for the server's
  // reply" after `limit`, or "Stream error: stopped" once stop() was called.
  Result<std::shared_ptr<StreamBuffer>> wait_for_head(
      std::chrono::milliseconds limit = kHeadTimeout);

  // Ends the transfer at once and closes the buffer (a read that waits on it ends); any thread,
  // does not wait for the download thread.
  void stop();

 private:
  void run(BodyFetch fetch);

  subsonic::http::Abort abort_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<StreamBuffer> buffer_;  // set when the head arrived
  std::optional<std::string> error_;      // set when the fetch ended without a head
  bool stopped_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace halvo::audio
