#pragma once

// Waiting in a test for something that another thread makes true.

#include <chrono>
#include <thread>

namespace halvo::testing {

// Asks `done` every `every` until it answers true (then answers true), or until `limit` has
// passed (then answers false). The limit only turns a hang into a failure; no test relies on
// how long it is.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(15),
                std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace halvo::testing
