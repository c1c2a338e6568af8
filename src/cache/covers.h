#pragma once

// The cover-art disk cache: one file per cover and size in the `covers` folder of the data
// folder, holding the image bytes exactly as they were received. Files are never expired or
// removed; the folder itself is made by sign-in, never here.
//
// A file's name is its key with each of < > : " / \ | ? * replaced by "_", then "_" and the
// size; so every name stays one plain file inside `covers`, whatever the key holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::cache {

inline constexpr const char* kCoversFolder = "covers";

// "<safe key>_<size>"
std::string cover_file_name(std::string_view key, int32_t size);

// app_dir/covers/<safe key>_<size>
std::filesystem::path cover_cache_path(const std::filesystem::path& app_dir, std::string_view key,
                                       int32_t size);

// The cover's path when something exists there; a failing lookup counts as nothing.
std::optional<std::filesystem::path> find_cached_cover(const std::filesystem::path& app_dir,
                                                       std::string_view key, int32_t size);

// The whole file, or "Read cache error: {}".
Result<std::string> read_cached_cover(const std::filesystem::path& path);

// Writes the bytes under a temporary name in the same folder and renames it into place, so a
// reader sees the old file or the whole new one, never a part; after a crash at worst a
// temporary file is left, never a short cover. Fails with "Write cover art error: {}".
Status store_cached_cover(const std::filesystem::path& app_dir, std::string_view key, int32_t size,
                          std::string_view bytes);

}  // namespace halvo::cache
