#pragma once

// The plays the core writes into the local play history. A play goes into the library that was
// open for the account whose track started, at the time it started. A play the library cannot
// take is kept, with its time, beside that library file (cache/kept_plays.h), and written before
// the next play that library takes, oldest first, or when a retry comes due; never into another
// library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cache/kept_plays.h"
#include "state/locked.h"
#include "util/result.h"

namespace halvo::state {

class PlayLog {
 public:
  // Kept plays are tried again at most this often, besides before each new play.
  static constexpr std::chrono::seconds kRetryInterval{30};
  // Beyond this many kept plays of one library the oldest give way.
  static constexpr std::size_t kMaxKept = 10'000;

  struct Counts {
    // Plays written into a library since start-up, kept ones included.
    uint64_t recorded = 0;
    // Plays that their library could not take when they were made (they were kept).
    uint64_t failed = 0;
    // Why the last of those was not taken.
    std::optional<std::string> last_error;
  };

  // Writes into `library` the plays kept for it, oldest first, then `play` when there is one, and
  // stops at the first the library refuses: that one and every one after it are kept. Answers
  // the refusal when `play` was kept, else success. Called with the cache lock held (order:
  // cache, then this log).
  Status record(cache::Cache& library, std::optional<cache::KeptPlay> play);

  Counts counts() const;

  // Whether a retry of the kept plays is due at `now`; a due one counts as made.
  bool retry_due(std::chrono::steady_clock::time_point now);

 private:
  // The kept plays of a library, read from its file the first time that library is seen.
  std::vector<cache::KeptPlay>& kept_for(const std::filesystem::path& library_file);

  // Held while plays are written; the poll's reads below never wait for it.
  std::mutex mutex_;
  std::map<std::filesystem::path, std::vector<cache::KeptPlay>> kept_;
  Locked<Counts> counts_;
  Locked<std::optional<std::chrono::steady_clock::time_point>> last_retry_;
};

}  // namespace halvo::state
