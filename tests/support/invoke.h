/*
 * Turns the app's callback-style invoke into a blocking call, so a test gets a command's answer as
 * a return value.
 */
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "util/result.h"

namespace halvo::testing {

struct Answer {
  Result<std::string> result;
  std::thread::id thread;
};

// Invokes a command and waits for its one answer.
inline Answer invoke_and_wait(app::App& core, std::string name, std::string args) {
  // The callback keeps its own share, so the promise outlives any delay in answering.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  core.invoke(std::move(name), std::move(args), [promise](Result<std::string> r) {
    promise->set_value(Answer{std::move(r), std::this_thread::get_id()});
  });
  // Waits with no time limit.
  return future.get();
}

inline Result<std::string> call(app::App& core, std::string name, std::string args = "{}") {
  return invoke_and_wait(core, std::move(name), std::move(args)).result;
}

}  // namespace halvo::testing
