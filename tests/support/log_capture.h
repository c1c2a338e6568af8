#pragma once

// The records one log target writes while a test looks.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "util/log.h"

namespace halvo::testing {

// Captures every record of `target`, at every level, while it lives; afterwards the target has
// its level and sinks from before again.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : logger_(halvo::log::get(target)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)),
        level_(logger_->level()) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each record as "level text", oldest first.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
  }

  // The same records as one text, each ended by a line break.
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace halvo::testing
