#pragma once

// The cover-art disk cache: one file per cover and size in the `covers` folder of the data
// folder, holding the image bytes exactly as they were received. The folder keeps within a
// budget of bytes: past it, the covers used longest ago are removed (a file's modification time
// is its last use: reading a cover renews it). The folder itself is made by sign-in
// (`make_covers_folder`), never by the other operations here.
//
// A file's name is its key with each of < > : " / \ | ? * replaced by "_", then "_" and the
// size; so every name stays one plain file inside `covers`, whatever the key holds. A `covers`
// that is a link leads out of the data folder and is not used: nothing is found, read or kept
// through it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::cache {

inline constexpr const char* kCoversFolder = "covers";
// What the covers folder may hold: thousands of covers at the sizes the views show.
inline constexpr uint64_t kCoversFolderBudget = 512ull << 20;

// "<safe key>_<size>"
std::string cover_file_name(std::string_view key, int32_t size);

// app_dir/covers/<safe key>_<size>
std::filesystem::path cover_cache_path(const std::filesystem::path& app_dir, std::string_view key,
                                       int32_t size);

// The cover's path when something exists there; a failing lookup counts as nothing.
std::optional<std::filesystem::path> find_cached_cover(const std::filesystem::path& app_dir,
                                                       std::string_view key, int32_t size);

// The whole file, or "Read cache error: {}"; the read counts as a use of the cover.
Result<std::string> read_cached_cover(const std::filesystem::path& path);

// The cover's bytes, or nothing when there is no such file: none was kept, the folder's trimming
// has just removed it, or it is a link or larger than `max_bytes` (then it is removed). A file that
// is there but cannot be read fails with "Read cache error: {}". The read counts as a use of the
// cover.
Result<std::optional<std::string>> load_cached_cover(const std::filesystem::path& app_dir,
                                                     std::string_view key, int32_t size,
                                                     uint64_t max_bytes);

// Writes the bytes under a temporary name in the same folder and renames it into place, so a
// reader sees the old file or the whole new one, never a part; after a crash at worst a
// temporary file is left, never a short cover. Fails with "Write cover art error: {}". Then, when
// the folder holds more than `budget` bytes, the covers used longest ago are removed until it
// holds at most three quarters of it (so that not every later write scans the folder again).
Status store_cached_cover(const std::filesystem::path& app_dir, std::string_view key, int32_t size,
                          std::string_view bytes, uint64_t budget = kCoversFolderBudget);

// Makes the covers folder of `app_dir` owner-only, as sign-in does, or closes one left open to
// others. A `covers` that is a link is left as it is (its folder keeps its rights): nothing is
// kept through it, and the covers come from the server each time. Fails with the file system's
// text.
Status make_covers_folder(const std::filesystem::path& app_dir);

// Removes the cover file (one that turned out unusable), so that the next use fetches it again.
void drop_cached_cover(const std::filesystem::path& path);

}  // namespace halvo::cache
