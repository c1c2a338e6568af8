/*
 * Builds replies from plain values: strings are quoted as JSON, booleans become bare literals.
 */
#include "commands/reply.h"

#include "util/json_writer.h"

namespace halvo::commands {

Reply text_reply(std::string_view text) { return {util::json_string(text)}; }

Reply bool_reply(bool value) { return {value ? "true" : "false"}; }

}  // namespace halvo::commands
