#pragma once

// The listening statistics command. A period is "week" (from this week's Monday), "month" (from
// the 1st) or, for any other text, all time; each bounded period runs to the present moment and
// is compared with the whole week or month before it, all in the local time zone.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "commands/reply.h"
#include "state/state.h"

namespace halvo::commands {

using state::StatePtr;

// Local wall-clock bounds "%Y-%m-%d %H:%M:%S", each range [from, to); all empty for all time.
struct StatsBounds {
  std::string from;
  std::string to;
  std::string prev_from;
  std::string prev_to;
  bool all_time = false;

  bool operator==(const StatsBounds&) const = default;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The bounds of `period` at the moment `now`, in the process's local time zone. The period
// starts are reckoned on calendar dates and then set to midnight, so a daylight-saving change
// between them never moves a start off midnight.
StatsBounds stats_bounds(std::string_view period, std::chrono::system_clock::time_point now);

// get_stats with the clock given: it is read once, after the cache lock is taken.
CommandResult get_stats_at(const StatePtr& state, const std::string& period,
                           const WallClock& clock);

CommandResult get_stats(const StatePtr& state, std::string period);

}  // namespace halvo::commands
