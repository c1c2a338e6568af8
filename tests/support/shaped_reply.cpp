/*
 * Turns a FakeReply into an httplib response, either as a finished body or as a provider that
 * httplib calls while it writes. Every pause goes through wait_released, where one mutex and
 * condition variable guard the stop flag, the release counter and the count of held replies. A
 * request carries the counter value from its arrival, so a release frees the replies already under
 * way and later requests stall again.
 */
#include "shaped_reply.h"

#include <httplib.h>

#include <algorithm>
#include <memory>

namespace halvo::testing {

uint64_t ReplyShaper::generation() const {
  std::lock_guard lock(mutex_);
  return release_generation_;
}

void ReplyShaper::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    // A counter needs no resetting, as a flag would. Changing it under the lock keeps a waiter
    // from missing it between its check and its sleep.
    ++release_generation_;
  }
  wake_.notify_all();
}

void ReplyShaper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

bool ReplyShaper::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t ReplyShaper::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool ReplyShaper::wait_released(std::chrono::milliseconds at_most, uint64_t generation) {
  std::unique_lock lock(mutex_);
  // A request that came at generation 3 goes on once the counter is 4, even if the release
  // happened before the wait began.
  auto done = [&] { return stopping_ || release_generation_ != generation; };
  ++held_;
  bool early = true;
  if (at_most.count() <= 0) {
    wake_.wait(lock, done);
  } else {
    early = wake_.wait_for(lock, at_most, done);
  }
  --held_;
  return early;
}

void ReplyShaper::serve(FakeReply reply, uint64_t generation, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  const std::string type = reply.content_type.value_or("");
  // The providers run after this method has returned, so they share ownership of the body.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  switch (reply.mode) {
    case FakeReply::Mode::Stall:
      // Holding the handler here keeps even the head back, since httplib writes nothing until the
      // handler returns.
      wait_released(reply.delay, generation);
      [[fallthrough]];
    case FakeReply::Mode::Whole:
      if (reply.content_type) {
        res.set_content(*body, type);
      } else {
        res.body = *body;
      }
      return;
    case FakeReply::Mode::Trickle: {
      // A piece of zero would never advance, so it counts as one.
      std::size_t piece = std::max<std::size_t>(1, reply.piece);
      auto delay = reply.delay;
      res.set_content_provider(
          body->size(), type,
          [this, body, piece, delay, generation](size_t offset, size_t, httplib::DataSink& sink) {
            std::size_t n = std::min(piece, body->size() - offset);
            if (!sink.write(body->data() + offset, n)) return false;
            // There is no wait after the last piece, and none for a zero delay, which
            // wait_released would take as for ever. Once released, the remaining pieces follow
            // without gaps; only a stop breaks off.
            if (offset + n < body->size() && delay.count() > 0 &&
                wait_released(delay, generation) && stopping())
              return false;
            return true;
          });
      return;
    }
    case FakeReply::Mode::Chunked: {
      std::size_t piece = std::max<std::size_t>(1, reply.piece);
      auto delay = reply.delay;
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          type, [this, body, piece, delay, sent, generation](size_t, httplib::DataSink& sink) {
            if (*sent >= body->size()) {
              sink.done();
              return true;
            }
            std::size_t n = std::min(piece, body->size() - *sent);
            if (!sink.write(body->data() + *sent, n)) return false;
            *sent += n;
            if (*sent < body->size() && delay.count() > 0 && wait_released(delay, generation) &&
                stopping())
              return false;
            return true;
          });
      return;
    }
    case FakeReply::Mode::StallAfterHead: {
      auto delay = reply.delay;
      res.set_content_provider(
          body->size(), type,
          [this, body, delay, generation](size_t offset, size_t, httplib::DataSink& sink) {
            // The first call comes after the head has gone out, so only the body is held.
            if (offset == 0) {
              wait_released(delay, generation);
              if (stopping()) return false;
            }
            return sink.write(body->data() + offset, body->size() - offset);
          });
      return;
    }
    case FakeReply::Mode::Endless: {
      // An empty body would never add to `sent` and so never reach the limit.
      if (body->empty()) *body = std::string(64 * 1024, 'x');
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(type, [this, body, sent](size_t, httplib::DataSink& sink) {
        if (stopping()) return false;
        if (*sent >= FakeReply::kEndlessLimit) {
          sink.done();
          return true;
        }
        if (!sink.write(body->data(), body->size())) return false;
        *sent += body->size();
        return true;
      });
      return;
    }
    case FakeReply::Mode::CutShort: {
      // With 20 bytes of body and 100 missing, the head promises 120; the call at offset 20 then
      // fails.
      std::size_t declared = body->size() + reply.missing;
      res.set_content_provider(declared, type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size()) return false;  // drops the connection
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
      return;
    }
  }
}

}  // namespace halvo::testing
