/*
 * Runs one fetch on its own thread and passes the body to a reader through a shared StreamBuffer.
 * The head callback publishes that buffer under the mutex and wakes wait_for_head; chunks then go
 * into it without taking the mutex. Stopping sets a flag under the same mutex, then aborts the
 * fetch and closes the published buffer.
 */
#include "audio/download.h"

namespace halvo::audio {

Download::Download(BodyFetch fetch) : thread_([this, fetch = std::move(fetch)] { run(fetch); }) {}

// The lambda holds copies of both arguments, since the thread runs on after this call returns.
Download::Download(const subsonic::SubsonicClient& client, const std::string& id)
    : Download(
          [client, id](subsonic::http::Abort& abort, const auto& on_head, const auto& on_chunk) {
            return client.stream(
                id, [&](const subsonic::StreamHead& head) { return on_head(head.content_length); },
                on_chunk, &abort);
          }) {}

Download::~Download() {
  stop();
  thread_.join();
}

void Download::run(BodyFetch fetch) {
  std::shared_ptr<StreamBuffer> buffer;
  const auto on_head = [&](std::optional<uint64_t> content_length) {
    std::lock_guard lock(mutex_);
    // A stop before the head found no buffer to close, so none may be published after it.
    if (stopped_) return false;
    buffer = std::make_shared<StreamBuffer>(content_length);
    buffer_ = buffer;
    cv_.notify_all();
    return true;
  };
  const auto on_chunk = [&](std::string_view chunk) {
    return buffer != nullptr && buffer->append(chunk);
  };
  const Status done = fetch(abort_, on_head, on_chunk);
  if (buffer) {
    // A broken body is not reported: the reader sees what arrived, then the end.
    buffer->finish();
    return;
  }
  std::lock_guard lock(mutex_);
  // A fetch that succeeds without a head still needs an error, or waiters would sit out their
  // limit.
  error_ = done ? std::string("Stream error: the server sent no reply") : done.error();
  cv_.notify_all();
}

Result<std::shared_ptr<StreamBuffer>> Download::wait_for_head(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const bool answered = cv_.wait_for(
      lock, limit, [&] { return buffer_ != nullptr || error_.has_value() || stopped_; });
  // Tested first, so a stop wins even when the buffer has arrived.
  if (stopped_) return fail("Stream error: stopped");
  if (buffer_) return buffer_;
  if (error_) return fail(*error_);
  (void)answered;
  return fail("Stream error: timed out waiting for the server's reply");
}

void Download::stop() {
  std::shared_ptr<StreamBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    buffer = buffer_;
  }
  cv_.notify_all();
  abort_.trigger();
  if (buffer) buffer->close();
}

}  // namespace halvo::audio
