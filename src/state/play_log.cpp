/*
 * Writes plays into a library and holds back those it refuses, in memory and in a file, so that
 * order is kept across failures. Each call of record first works off the backlog, then the new
 * play, then updates the counts and the file. One mutex covers all of that, while the counts and
 * the retry time have locks of their own.
 */
#include "state/play_log.h"

#include "util/log.h"

namespace halvo::state {

std::vector<cache::KeptPlay>& PlayLog::kept_for(const std::filesystem::path& library_file) {
  auto found = kept_.find(library_file);
  if (found != kept_.end()) return found->second;
  auto read = cache::read_kept_plays(library_file);
  if (!read) {
    // Whatever the file held is lost to the program; it is replaced at the next change.
    log::get("halvo_lib::commands")->error("{}", read.error());
  }
  return kept_.emplace(library_file, read ? std::move(*read) : std::vector<cache::KeptPlay>{})
      .first->second;
}

Status PlayLog::record(cache::Cache& library, std::optional<cache::KeptPlay> play) {
  std::lock_guard lock(mutex_);
  const auto file = library.file();
  auto& kept = kept_for(file);
  const std::size_t was_kept = kept.size();

  std::size_t written = 0;
  Status taken;
  for (; written < kept.size(); ++written) {
    taken = library.record_play(kept[written].track_id, kept[written].at);
    if (!taken) break;
  }
  // With five kept and the third refused, `written` is 2 and three stay.
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(written));

  std::size_t recorded = written;
  Status answer;
  if (play) {
    // Behind a kept play that was refused just now, the new one waits its turn.
    if (kept.empty()) taken = library.record_play(play->track_id, play->at);
    // If older plays remain, `taken` still holds the refusal that stopped the loop, and the new
    // play is answered with it.
    if (taken) {
      ++recorded;
    } else {
      kept.push_back(std::move(*play));
      answer = taken;
    }
  }
  counts_.with([&](Counts& counts) {
    counts.recorded += recorded;
    if (!answer) {
      ++counts.failed;
      counts.last_error = answer.error();
    }
  });
  if (kept.size() > kMaxKept) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMaxKept));
  }
  // Size alone would miss a change: with two kept, one written and the new one added, there are
  // two again.
  if (!file.empty() && (written > 0 || kept.size() != was_kept)) {
    if (auto saved = cache::write_kept_plays(file, kept); !saved) {
      // They stay kept in memory until the program ends.
      log::get("halvo_lib::commands")->error("{}", saved.error());
    }
  }
  return answer;
}

PlayLog::Counts PlayLog::counts() const {
  return counts_.with([](const Counts& counts) { return counts; });
}

bool PlayLog::retry_due(std::chrono::steady_clock::time_point now) {
  // Test and update share one lock, so two callers at once cannot both get true. The first call is
  // due; after that, 29 seconds is too early and 30 is enough.
  return last_retry_.with([&](std::optional<std::chrono::steady_clock::time_point>& last) {
    if (last && now - *last < kRetryInterval) return false;
    last = now;
    return true;
  });
}

}  // namespace halvo::state
