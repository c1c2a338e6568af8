#pragma once

// The program's core as the window sees it: start it once, hand it every command the page sends,
// and give it a sink for the events it sends back. Nothing here needs a display.

#include <functional>
#include <memory>
#include <string>

#include "state/events.h"
#include "util/result.h"

namespace halvo::app {

// Called exactly once per command, on a worker thread, with the result as JSON text ("null"
// for commands without a result) or with the error text that rejects the page's call.
using CommandReply = std::function<void(Result<std::string>)>;

using state::EventSink;

class App {
 public:
  virtual ~App() = default;

  // Runs command `name` with `args` (a JSON object as text) off the calling thread.
  virtual void invoke(std::string name, std::string args, CommandReply reply) = 0;

  virtual void set_event_sink(EventSink sink) = 0;

  // The window has closed and the process ends next: stops the background sync and closes the
  // library, which folds its write-ahead log back into the file and removes the log. A command
  // still running afterwards finds no library ("Cache not initialized").
  virtual void close_library() = 0;
};

// Start-up of everything but the window: logger, audio player, application state, command table.
std::shared_ptr<App> start_app();

}  // namespace halvo::app
