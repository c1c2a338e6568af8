#include "commands/connect.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "cache/accounts.h"
#include "cache/covers.h"
#include "commands/playback.h"
#include "commands/playback_internal.h"
#include "sync/sync.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace halvo::commands {

namespace {

// The play queue is the account's: the account signed out of keeps its queue (with its shuffle
// and repeat) for the rest of the run, and the one signed in finds its own, empty the first
// time. What played stops, and the desktop's controls show nothing loaded: it was the other
// account's. With connect_mutex held.
void switch_play_queue(const state::StatePtr& state, const std::filesystem::path& from,
                       const std::filesystem::path& to) {
  auto& parked = state->parked_queues;
  audio::PlayQueue arriving;
  if (auto found = parked.find(to.string()); found != parked.end()) {
    arriving = std::move(found->second);
    parked.erase(found);
  }
  detail::with_player(state, [&](audio::AudioPlayer& player) {
    player.stop();
    parked[from.string()] = std::exchange(player.queue(), std::move(arriving));
  });
  update_nothing_loaded(state);
}

}  // namespace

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
  // Each account has its own library and covers.
  auto opened =
      cache::open_account_library(dir, cache::account_id(client.base_url(), client.username()));
  if (!opened) return fail(opened.error());
  const std::filesystem::path folder = opened->folder;

  if (auto covers = cache::make_covers_folder(folder); !covers) {
    return fail(fmt::format("Failed to create covers dir: {}", covers.error()));
  }

  std::optional<state::Session> session;
  {
    // One sign-in installs at a time, so overlapping calls leave the parts of one of them and a
    // single loop, never a mix.
    std::lock_guard serial(state->connect_mutex);
    state->stop_sync();
    auto change =
        state->install_sign_in(std::move(client), std::move(opened->library.cache), folder);
    if (change.switched && change.previous) switch_play_queue(state, *change.previous, folder);
    session = std::move(change.session);
    sync::start_background_sync(*state);
  }
  state->runtime().spawn(
      [state, session = std::move(*session)] { sync::initial_playlist_sync(state, session); });
  const auto& set_aside = opened->library.set_aside;
  if (set_aside) {
    // The new library is empty; the sync's first pass, a full one, fills it from the server.
    return text_reply(fmt::format(
        "The library file was damaged; it was set aside as {} and is being rebuilt from the "
        "server.",
        set_aside->string()));
  }
  return null_reply();
}

}  // namespace halvo::commands
