#pragma once

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core.h"
#include "util/result.h"

namespace halvo::testing {

// Invokes a command as the page does and waits for its answer: its JSON text, or the error text
// that rejects it.
inline Result<std::string> call_command(app::Core& core, const std::string& name,
                                        const std::string& args) {
  std::promise<Result<std::string>> answered;
  auto answer = answered.get_future();
  core.invoke(name, args, [&answered](Result<std::string> r) { answered.set_value(std::move(r)); });
  return answer.get();
}

// The answer of a command that should succeed, parsed; a failure fails the test and answers null.
inline nlohmann::ordered_json call_command_json(app::Core& core, const std::string& name,
                                                const nlohmann::ordered_json& args) {
  auto answer = call_command(core, name, args.dump());
  EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
  return answer ? nlohmann::ordered_json::parse(*answer) : nlohmann::ordered_json();
}

}  // namespace halvo::testing
