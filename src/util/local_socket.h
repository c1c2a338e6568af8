#pragma once

// A local (Unix) stream socket by name inside a folder. The system bounds a socket's address to
// 107 bytes of path; a folder deeper than that is reached through this process's handle of it
// (/proc/self/fd/<n>/<name>), so the socket is made, and found, in the folder itself whatever
// its path, never at a path cut short elsewhere.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace halvo::util {

// A listening socket `folder / name` (close-on-exec), replacing a socket file left there; the
// caller must know that nothing listens there any more. Fails with a text naming the socket and
// the cause.
Result<int> listen_in_folder(const std::filesystem::path& folder, std::string_view name,
                             int backlog);

// A connected socket to `folder / name` (close-on-exec). A listener whose queue is full is waited
// for at most `timeout_seconds`. Fails with a text naming the socket and the cause.
Result<int> connect_in_folder(const std::filesystem::path& folder, std::string_view name,
                              int timeout_seconds);

}  // namespace halvo::util
