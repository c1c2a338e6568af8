#pragma once

#include <future>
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

}  // namespace halvo::testing
