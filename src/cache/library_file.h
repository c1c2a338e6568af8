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

// Opens the library in `data_dir` with `Cache::open`, after a check of the file already there: a
// file this program closed (`close_library`) and nobody wrote since, or one this process opened
// here before and still holds open, is judged by its header and schema; any other (after a crash,
// a copy, another program's write) by SQLite's check of every page and record, which reads the
// whole file. A file that is not a database, or that fails the
// check, is renamed within the folder to library.damaged-<date>-<time>.db (with its log) and a new
// one is made in its place. A new file is made readable by its owner only. A failure on a full
// disk answers "The disk is full: Halvo could not write its library in {}." with the folder; any
// other "Halvo could not open its library in {folder}: {cause}", the cause being what the file
// system refuses (the folder or a file that cannot be written, and why) where it refuses
// something, else `Cache::open`'s text.
Result<OpenedLibrary> open_library(const std::filesystem::path& data_dir);

// Closes the library at the program's end. When that was the file's last connection, so that
// every write is in the file, the file is noted as closed whole for the next `open_library`.
void close_library(std::unique_ptr<Cache>& cache);

}  // namespace halvo::cache
