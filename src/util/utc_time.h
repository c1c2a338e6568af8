#pragma once

// Instants as the play history writes them: UTC, whole seconds, "%Y-%m-%d %H:%M:%S"
// (2025-03-09 14:05:00), the form SQLite's datetime('now') gives, whose text order is time order.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::util {

std::string utc_time_text(std::chrono::system_clock::time_point at);

// The instant `text` names, or none when it is not a real date and time in exactly that form.
std::optional<std::chrono::system_clock::time_point> parse_utc_time_text(std::string_view text);

}  // namespace halvo::util
