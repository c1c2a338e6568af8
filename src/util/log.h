#pragma once

// One process-wide logger. Each record carries its module as target ("halvo_lib::sync",
// "halvo_lib::commands", "halvo_lib::subsonic::client"); the level filter comes from HALVO_LOG
// ("error", "info", "info,halvo_lib::sync=debug"), errors only when it is unset. Output goes to
// standard error.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace halvo::log {

// Reads HALVO_LOG and HALVO_LOG_STYLE; safe to call more than once.
void init();

// The logger for one target, created on first use with the filter's level for that target.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace halvo::log
