#include "app/app.h"

#include "app/core.h"
#include "commands/playback.h"
#include "util/log.h"

namespace halvo::app {

std::shared_ptr<App> start_app() {
  log::init();
  auto core = Core::create();
  // Without a session bus the program runs on without media controls.
  commands::setup_media_controls(core->state());
  return core;
}

}  // namespace halvo::app
