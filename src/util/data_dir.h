#pragma once

#include <filesystem>

namespace halvo::util {

// The per-user data folder: `halvo` under $XDG_DATA_HOME, or under ~/.local/share when that is
// unset or not an absolute path, or under the working folder "." when neither can be had.
// Computed afresh on each call.
std::filesystem::path resolve_data_dir();

}  // namespace halvo::util
