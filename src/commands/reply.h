#pragma once

// What a command handler answers: JSON text for the page, or an error text that rejects the
// page's call unchanged.

#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::commands {

struct Reply {
  std::string json;
};

using CommandResult = Result<Reply>;

// null, for commands without a result.
inline Reply null_reply() { return {"null"}; }
Reply text_reply(std::string_view text);
Reply bool_reply(bool value);
// Text that a record writer has already produced.
inline Reply raw_reply(std::string json) { return {std::move(json)}; }

}  // namespace halvo::commands
