#include "commands/reply.h"

#include "app/json_number.h"

namespace halvo::commands {

Reply text_reply(std::string_view text) {
  return {app::dump_json(nlohmann::ordered_json(std::string(text)))};
}

Reply bool_reply(bool value) { return {value ? "true" : "false"}; }

Reply json_reply(const nlohmann::ordered_json& value) { return {app::dump_json(value)}; }

}  // namespace halvo::commands
