#pragma once

// The program's core behind the App interface: the shared state, the task runtime and the
// command table. Tests drive it directly, without a window.

#include <memory>

#include "app/app.h"
#include "state/runtime.h"
#include "state/state.h"

namespace halvo::commands {
class CommandTable;
}

namespace halvo::app {

class Core final : public App {
 public:
  struct Options {
    state::Runtime::Options runtime;
    // The commands to serve; the program's own table when none is given. Must outlive the core.
    const commands::CommandTable* table = nullptr;
  };

  // Builds the state and the runtime; the logger is the caller's (start_app installs it).
  static std::shared_ptr<Core> create(Options options);
  static std::shared_ptr<Core> create() { return create(Options{}); }

  // Stops the background sync, waits for the running commands, then for every thread of the
  // sync loop. The program itself never gets here: its core lives until the process ends.
  ~Core() override;

  // Dispatch: an exact name match starts the command's task and returns at once; argument
  // reading, locks and I/O all happen in the task. An unknown name answers
  // "Command {} not found".
  void invoke(std::string name, std::string args, CommandReply reply) override;
  void set_event_sink(EventSink sink) override;
  void close_library() override;

  const state::StatePtr& state() const { return state_; }

 private:
  Core(std::shared_ptr<state::Runtime> runtime, state::StatePtr state,
       const commands::CommandTable& table);

  std::shared_ptr<state::Runtime> runtime_;
  state::StatePtr state_;
  const commands::CommandTable& table_;
};

}  // namespace halvo::app
