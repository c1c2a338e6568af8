#include "commands/connect.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "sync/sync.h"
#include "util/data_dir.h"

namespace halvo::commands {

CommandResult connect(const state::StatePtr& state, std::string url, std::string username,
                      std::string password) {
  // Everything up to the install runs beside the installed state, without any of its locks;
  // only the ping waits for the network.
  subsonic::SubsonicClient client(std::move(url), std::move(username), std::move(password));
  if (auto pinged = client.ping(); !pinged) return fail(pinged.error());

  const std::filesystem::path dir = util::resolve_data_dir();
  auto opened = cache::Cache::open(dir);
  if (!opened) return fail(opened.error());
  std::unique_ptr<cache::Cache> cache = std::move(*opened);

  std::error_code ec;
  std::filesystem::create_directories(dir / "covers", ec);
  if (ec) return fail(fmt::format("Failed to create covers dir: {}", ec.message()));

  {
    // One sign-in installs at a time, so overlapping calls leave the parts of one of them and a
    // single loop, never a mix.
    std::lock_guard serial(state->connect_mutex);
    state->stop_sync();
    state->client.with([&](std::optional<subsonic::SubsonicClient>& c) { c = std::move(client); });
    // The old cache is closed under its lock, so no command ever finds a closed one installed.
    state->cache.with([&](std::unique_ptr<cache::Cache>& c) { c = std::move(cache); });
    state->app_dir.with([&](std::optional<std::filesystem::path>& d) { d = dir; });
    sync::start_background_sync(*state);
  }
  state->runtime().spawn([state] { sync::initial_playlist_sync(state); });
  return null_reply();
}

}  // namespace halvo::commands
