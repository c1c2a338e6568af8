/*
 * Turns a period name and a moment into text bounds for the current span and the one before it,
 * then has the cache compute the listening statistics over them. get_stats passes the system clock
 * to get_stats_at, which works out the bounds inside the cache callback and serializes the result.
 */
#include "commands/stats.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>

namespace halvo::commands {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::string midnight(const year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02} 00:00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

}  // namespace

StatsBounds stats_bounds(std::string_view period, std::chrono::system_clock::time_point now) {
  if (period != "week" && period != "month") return StatsBounds{{}, {}, {}, {}, true};

  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm local{};
  localtime_r(&seconds, &local);
  // std::tm counts years from 1900 and months from 0, hence the two offsets here and below.
  const std::string present =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const year_month_day today{std::chrono::year{local.tm_year + 1900},
                             std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(local.tm_mday)}};

  if (period == "week") {
    const sys_days date{today};
    // c_encoding gives Sunday as 0, so adding 6 modulo 7 counts the days since Monday: Wednesday,
    // 3, gives 2 and Sunday, 0, gives 6.
    const unsigned since_monday = (std::chrono::weekday{date}.c_encoding() + 6) % 7;
    const sys_days monday = date - days{since_monday};
    const std::string start = midnight(year_month_day{monday});
    // The week before ends on the same text that starts this one, so the two ranges meet without
    // gap or overlap.
    return StatsBounds{start, present, midnight(year_month_day{monday - days{7}}), start, false};
  }
  const auto this_month = today.year() / today.month();
  // The subtraction carries into the year, so January 2025 gives December 2024; with no day in the
  // value, month lengths play no part.
  const auto last_month = this_month - std::chrono::months{1};
  const std::string start = midnight(this_month / 1);
  return StatsBounds{start, present, midnight(last_month / 1), start, false};
}

CommandResult get_stats_at(const StatePtr& state, const std::string& period,
                           const WallClock& clock) {
  // The lock is held from before the clock is read to the end of the query.
  auto stats = state->with_cache([&](cache::Cache& c) -> Result<cache::LibraryStats> {
    const StatsBounds b = stats_bounds(period, clock());
    return c.get_stats(b.from, b.to, b.prev_from, b.prev_to, b.all_time);
  });
  if (!stats) return fail(stats.error());
  return raw_reply(cache::serialize(*stats));
}

CommandResult get_stats(const StatePtr& state, std::string period) {
  // The clock goes in as a function, since a time read here could be stale after a wait for the
  // cache.
  return get_stats_at(state, period, [] { return std::chrono::system_clock::now(); });
}

}  // namespace halvo::commands
