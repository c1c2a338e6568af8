#pragma once

// The download of one track: a thread of its own appends the reply body to a StreamBuffer
// while the player decodes from it. The caller waits only for the reply's head.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/stream_buffer.h"
#include "util/result.h"

#include "subsonic/client.h"

namespace halvo::audio {

// How long a start waits for the server's reply head before it fails with "Stream error: {}".
inline constexpr std::chrono::milliseconds kHeadTimeout{20'000};

// One streaming request, run on the download thread: calls `on_head` once with the announced
// body length, then `on_chunk` per piece of the body; either answering false cancels it.
using BodyFetch = std::function<Status(
    const std::function<bool(std::optional<uint64_t> content_length)>& on_head,
    const std::function<bool(std::string_view chunk)>& on_chunk)>;

// Starts `fetch` on a detached thread and answers, once the head has arrived, a reader over
// the track's buffer. The download then goes on by itself: it ends with the body, with an error
// (dropped: the reader just sees the end), or at the next chunk after the reader is released.
// Fails with the fetch's own error when no head arrives, or "Stream error: {}" after
// `head_timeout`.
Result<StreamReader> start_download(BodyFetch fetch,
                                    std::chrono::milliseconds head_timeout = kHeadTimeout);

// The server's stream of track `id` through `client` (whatever the reply's status: its body is
// what the decoder gets).
Result<StreamReader> open_stream(const subsonic::SubsonicClient& client, const std::string& id,
                                 std::chrono::milliseconds head_timeout = kHeadTimeout);

}  // namespace halvo::audio
