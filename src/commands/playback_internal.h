#pragma once

// Helpers shared by the playback command files.

#include <utility>

#include "audio/player.h"
#include "state/state.h"

namespace halvo::commands::detail {

// Runs `step(AudioPlayer&)` with the player lock held, for one short step.
template <class F>
decltype(auto) with_player(const state::StatePtr& state, F&& step) {
  return state->player.with([&](std::unique_ptr<audio::AudioPlayer>& player) -> decltype(auto) {
    return std::forward<F>(step)(*player);
  });
}

}  // namespace halvo::commands::detail
