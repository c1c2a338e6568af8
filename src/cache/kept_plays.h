#pragma once

// Plays that a library could not take when they were made (a busy, full, read-only or damaged
// file), kept beside that library file until it takes them: a small file of its own, readable by
// its owner alone and replaced whole at each change, so that a restart loses none and no other
// library ever sees them.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace halvo::cache {

struct KeptPlay {
  std::string track_id;
  // When the play started, to the second.
  std::chrono::system_clock::time_point at;

  bool operator==(const KeptPlay&) const = default;
};

// Beside `library_file` (library.db): library.kept-plays.json.
std::filesystem::path kept_plays_file(const std::filesystem::path& library_file);

// The plays kept for `library_file`, oldest first; none when there is no such file. Entries that
// are not a track id and a time of the history's form are passed over. Fails "Kept plays read
// error: {}" when the file is there but cannot be read or is not a list.
Result<std::vector<KeptPlay>> read_kept_plays(const std::filesystem::path& library_file);

// Replaces the kept plays of `library_file` with `plays`; with none, the file goes. Fails "Kept
// plays write error: {}", the file then left as it was.
Status write_kept_plays(const std::filesystem::path& library_file,
                        const std::vector<KeptPlay>& plays);

}  // namespace halvo::cache
