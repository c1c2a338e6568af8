#pragma once

#include <functional>
#include <string>

namespace halvo::state {

// Where the core's events for the page go: the event's name and its JSON payload text. Called
// from any thread.
using EventSink = std::function<void(const std::string& event, const std::string& payload)>;

}  // namespace halvo::state
