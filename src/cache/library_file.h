#pragma once

// The library file as sign-in finds it: checked before it is used, set aside when damaged, and a
// full disk named as such.

#include <filesystem>
#include <memory>
#include <optional>

#include "cache/cache.h"
#include "util/result.h"

namespace halvo::cache {

struct OpenedLibrary {
  std::unique_ptr<Cache> cache;
  // Where a damaged library file was moved before a new, empty one was made; empty when the file
  // was sound or there was none.
  std::optional<std::filesystem::path> set_aside;
};

// Opens the library in `data_dir` with `Cache::open`, after a quick check of the file already
// there. A file that is not a database, or that fails the check, is renamed within the folder to
// library.damaged-<date>-<time>.db (with its log) and a new one is made in its place. A new file
// is made readable by its owner only. A failure on a full disk answers "The disk is full: Halvo
// could not write its library in {}." with the folder; other failures answer `Cache::open`'s text.
Result<OpenedLibrary> open_library(const std::filesystem::path& data_dir);

}  // namespace halvo::cache
