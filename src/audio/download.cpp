#include "audio/download.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace halvo::audio {

namespace {

// What the starting caller and the download thread share until the head has arrived.
struct Handoff {
  std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<StreamBuffer> buffer;  // set when the head arrived
  std::optional<std::string> error;      // set when the fetch ended without a head
  bool abandoned = false;                // the caller gave up waiting
};

}  // namespace

Result<StreamReader> start_download(BodyFetch fetch, std::chrono::milliseconds head_timeout) {
  auto handoff = std::make_shared<Handoff>();
  std::thread([handoff, fetch = std::move(fetch)] {
    std::shared_ptr<StreamBuffer> buffer;
    const auto on_head = [&](std::optional<uint64_t> content_length) {
      std::lock_guard lock(handoff->mutex);
      if (handoff->abandoned) return false;
      buffer = std::make_shared<StreamBuffer>(content_length);
      handoff->buffer = buffer;
      handoff->cv.notify_all();
      return true;
    };
    const auto on_chunk = [&](std::string_view chunk) {
      return buffer != nullptr && buffer->append(chunk);
    };
    const Status done = fetch(on_head, on_chunk);
    if (buffer) {
      // A broken body is not reported: the reader sees what arrived, then the end.
      buffer->finish();
      return;
    }
    std::lock_guard lock(handoff->mutex);
    handoff->error = done ? std::string("Stream error: the server sent no reply") : done.error();
    handoff->cv.notify_all();
  }).detach();

  std::unique_lock lock(handoff->mutex);
  const bool answered = handoff->cv.wait_for(lock, head_timeout, [&] {
    return handoff->buffer != nullptr || handoff->error.has_value();
  });
  if (!answered) {
    handoff->abandoned = true;
    return fail("Stream error: timed out waiting for the server's reply");
  }
  if (handoff->error) return fail(*handoff->error);
  return StreamReader(handoff->buffer);
}

Result<StreamReader> open_stream(const subsonic::SubsonicClient& client, const std::string& id,
                                 std::chrono::milliseconds head_timeout) {
  return start_download(
      [client, id](const auto& on_head, const auto& on_chunk) {
        return client.stream(
            id, [&](const subsonic::StreamHead& head) { return on_head(head.content_length); },
            on_chunk);
      },
      head_timeout);
}

}  // namespace halvo::audio
