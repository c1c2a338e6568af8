#pragma once

#include <filesystem>

#include "util/result.h"

namespace halvo::util {

// The per-user data folder: `halvo` under $XDG_DATA_HOME, or under ~/.local/share when that is
// unset or not an absolute path, or under the working folder "." when neither can be had.
// Computed afresh on each call.
std::filesystem::path resolve_data_dir();

// Makes `folder` (with any missing parents) and leaves it readable by its owner only (0700).
// A folder that was open to others, as earlier versions left it, is closed together with
// everything in it: group and other lose every right on each folder and file below, and
// folders are closed after their contents, so a walk cut short is done again next time.
// Fails with the file system's text.
Status make_private_dir(const std::filesystem::path& folder);

}  // namespace halvo::util
