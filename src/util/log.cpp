/*
 * Hands out named loggers that all write through one shared standard-error sink. get() looks a
 * name up in spdlog's registry and creates and registers the logger when it is missing. init()
 * sets the pattern and the levels there, which spdlog applies both to loggers already registered
 * and to later ones. g_mutex guards the making of the sink and the registration.
 */
#include "util/log.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace halvo::log {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

// The caller must hold g_mutex: the null test and the assignment are separate steps, and two
// threads could otherwise each make a sink.
spdlog::sink_ptr sink_locked() {
  if (!g_sink) {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    const char* style = std::getenv("HALVO_LOG_STYLE");
    std::string s = style ? style : "auto";
    if (s == "never" || (s == "auto" && !::isatty(STDERR_FILENO))) {
      sink->set_color_mode(spdlog::color_mode::never);
    } else if (s == "always") {
      sink->set_color_mode(spdlog::color_mode::always);
    }
    g_sink = sink;
  }
  return g_sink;
}

}  // namespace

void init() {
  std::lock_guard lock(g_mutex);
  sink_locked();
  spdlog::set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %l %n] %v", spdlog::pattern_time_type::utc);
  const char* filter = std::getenv("HALVO_LOG");
  // Errors only, and no target levels left from an earlier call's filter.
  auto errors_only = spdlog::level::err;
  spdlog::details::registry::instance().set_levels({}, &errors_only);
  if (filter && *filter) spdlog::cfg::helpers::load_levels(filter);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  std::lock_guard lock(g_mutex);
  // Another thread may have registered the target between the first lookup and the lock, and
  // spdlog throws when a name is registered twice.
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, sink_locked());
  // Registering applies the level that the filter gave this target (or the global one).
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace halvo::log
