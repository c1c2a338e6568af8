#include "app/core.h"

#include <fmt/format.h>

#include <exception>

#include "app/command_table.h"
#include "cache/library_file.h"
#include "util/json_parse.h"
#include "util/log.h"

namespace halvo::app {

Core::Core(std::shared_ptr<state::Runtime> runtime, state::StatePtr state,
           const commands::CommandTable& table)
    : runtime_(std::move(runtime)), state_(std::move(state)), table_(table) {}

std::shared_ptr<Core> Core::create(Options options) {
  auto runtime = std::make_shared<state::Runtime>(options.runtime);
  auto state = std::make_shared<state::AppState>(runtime);
  const auto& table = options.table ? *options.table : app::command_table();
  return std::shared_ptr<Core>(new Core(runtime, std::move(state), table));
}

Core::~Core() {
  state_->stop_sync();
  // A `connect` still running may start a loop after the stop above; end_sync() then stops
  // that one as well.
  runtime_->shutdown();
  state_->end_sync();
}

namespace {

Result<std::string> run_command(const commands::Command& command, const state::StatePtr& state,
                                const std::string& args_text) {
  commands::Json args;
  if (!args_text.empty()) {
    auto parsed = util::parse_json(args_text);
    if (!parsed) {
      return fail(fmt::format("invalid args for command `{}`: {}", command.name,
                              parsed.error().too_deep ? parsed.error().message : "not JSON"));
    }
    args = std::move(*parsed);
  }
  // No argument object at all counts as an empty one.
  if (args.is_null()) args = commands::Json::object();
  if (!args.is_object()) {
    return fail(fmt::format("invalid args for command `{}`: not a JSON object", command.name));
  }
  auto result = command.run(state, args);
  if (!result) return fail(std::move(result.error()));
  return std::move(result->json);
}

}  // namespace

void Core::invoke(std::string name, std::string args, CommandReply reply) {
  const commands::Command* command = table_.find(name);
  runtime_->spawn([state = state_, command, name = std::move(name), args = std::move(args),
                   reply = std::move(reply)] {
    if (!command) {
      reply(fail(fmt::format("Command {} not found", name)));
      return;
    }
    Result<std::string> answer = fail("");
    try {
      answer = run_command(*command, state, args);
    } catch (const std::exception& e) {
      // A handler must answer with a value or a text; an escaped exception still answers once.
      log::get("halvo_lib::commands")->error("command {} failed: {}", name, e.what());
      answer = fail(fmt::format("Command {} failed: {}", name, e.what()));
    }
    reply(std::move(answer));
  });
}

void Core::set_event_sink(EventSink sink) { state_->set_event_sink(std::move(sink)); }

void Core::close_library() {
  // The sync's threads are not waited for: one may be in a request to the server. Each of its
  // cache steps takes the cache lock, so it finds the library closed and ends its walk.
  state_->stop_sync();
  state_->cache.with([](std::unique_ptr<cache::Cache>& cache) { cache::close_library(cache); });
}

}  // namespace halvo::app
