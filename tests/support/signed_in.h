#pragma once

// An application state as sign-in leaves it, for the tests that call handlers or the sync
// directly: a client of a test server and a library cache open in a folder of the test's.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cache/cache.h"
#include "state/runtime.h"
#include "state/state.h"
#include "subsonic/client.h"

namespace halvo::testing {

// Opens the cache in `folder` and installs it in `state`, closing the one before. A cache that
// does not open fails the test.
inline void install_cache(state::AppState& state, const std::filesystem::path& folder) {
  auto opened = cache::Cache::open(folder);
  ASSERT_TRUE(opened) << opened.error();
  state.cache.with([&](auto& c) { c = std::move(*opened); });
}

// A fresh state on a runtime of its own, signed in to the server at `base_url` as the fake
// servers' user, with its cache in `folder`.
inline state::StatePtr signed_in_state(const std::string& base_url,
                                       const std::filesystem::path& folder) {
  auto state = std::make_shared<state::AppState>(std::make_shared<state::Runtime>());
  state->client.with([&](auto& c) { c.emplace(base_url, "alice", "wonderland"); });
  install_cache(*state, folder);
  return state;
}

}  // namespace halvo::testing
