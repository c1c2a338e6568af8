#include "commands/connect.h"

#include <fmt/format.h>

#include <filesystem>

#include "cache/covers.h"
#include "cache/library_file.h"
#include "sync/sync.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace halvo::commands {

CommandResult connect(const state::StatePtr& state, std::string url, std::string username,
                      std::string password) {
  // Everything up to the install runs beside the installed state, without any of its locks;
  // only the ping waits for the network.
  subsonic::SubsonicClient client(std::move(url), std::move(username), std::move(password));
  if (auto pinged = client.ping(); !pinged) return fail(pinged.error());

  const std::filesystem::path dir = util::resolve_data_dir();
  // The library, the play history and the covers are the user's own: the folder is closed to
  // others. When it cannot be, the open below says why the folder is unusable, if it is.
  if (auto closed = util::make_private_dir(dir); !closed) {
    log::get("halvo_lib::commands")
        ->warn("data folder {} stays open to others: {}", dir.string(), closed.error());
  }
  auto opened = cache::open_library(dir);
  if (!opened) return fail(opened.error());
  std::unique_ptr<cache::Cache> cache = std::move(opened->cache);

  if (auto covers = cache::make_covers_folder(dir); !covers) {
    return fail(fmt::format("Failed to create covers dir: {}", covers.error()));
  }

  {
    // One sign-in installs at a time, so overlapping calls leave the parts of one of them and a
    // single loop, never a mix.
    std::lock_guard serial(state->connect_mutex);
    state->stop_sync();
    state->client.with([&](std::optional<subsonic::SubsonicClient>& c) { c = std::move(client); });
    // The old cache is closed under its lock, so no command ever finds a closed one installed.
    state->cache.with([&](std::unique_ptr<cache::Cache>& c) {
      cache::close_library(c);
      c = std::move(cache);
    });
    state->app_dir.with([&](std::optional<std::filesystem::path>& d) { d = dir; });
    sync::start_background_sync(*state);
  }
  state->runtime().spawn([state] { sync::initial_playlist_sync(state); });
  if (opened->set_aside) {
    // The new library is empty; the sync's first pass, a full one, fills it from the server.
    return text_reply(fmt::format(
        "The library file was damaged; it was set aside as {} and is being rebuilt from the "
        "server.",
        opened->set_aside->string()));
  }
  return null_reply();
}

}  // namespace halvo::commands
