#include "util/utc_time.h"

#include <cstdio>
#include <ctime>

namespace halvo::util {

namespace {

constexpr const char* kForm = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t kLength = 19;

}  // namespace

std::string utc_time_text(std::chrono::system_clock::time_point at) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  char out[32] = {};
  if (gmtime_r(&seconds, &utc) == nullptr) return {};
  if (std::strftime(out, sizeof out, kForm, &utc) == 0) return {};
  return out;
}

std::optional<std::chrono::system_clock::time_point> parse_utc_time_text(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  const std::string copy(text);
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != static_cast<int>(kLength)) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t seconds = timegm(&tm);
  // Far years (and what sscanf reads from "+024") lie beyond what the clock can hold.
  using Seconds = std::chrono::seconds;
  const auto limit = std::chrono::floor<Seconds>(std::chrono::system_clock::duration::max());
  if (seconds > limit.count() || seconds < -limit.count()) return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(seconds);
  // timegm carries a field out of its range into the next (February 30 into March), and sscanf
  // takes signs and blanks: such a text names no time of this form, and written back it would
  // not be the same.
  if (utc_time_text(at) != copy) return std::nullopt;
  return at;
}

}  // namespace halvo::util
