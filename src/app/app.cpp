#include "app/app.h"

#include <fmt/format.h>

#include <thread>

namespace halvo::app {
namespace {

// Placeholder core: knows no command yet.
class EmptyApp final : public App {
 public:
  void invoke(std::string name, std::string, CommandReply reply) override {
    std::thread([name = std::move(name), reply = std::move(reply)] {
      reply(fail(fmt::format("Command {} not found", name)));
    }).detach();
  }
  void set_event_sink(EventSink) override {}
};

}  // namespace

std::shared_ptr<App> start_app() { return std::make_shared<EmptyApp>(); }

}  // namespace halvo::app
