#include "commands/reply.h"

#include "util/json_number.h"

namespace halvo::commands {

Reply text_reply(std::string_view text) {
  return {util::dump_json(nlohmann::ordered_json(std::string(text)))};
}

Reply bool_reply(bool value) { return {value ? "true" : "false"}; }

Reply json_reply(const nlohmann::ordered_json& value) { return {util::dump_json(value)}; }

}  // namespace halvo::commands
