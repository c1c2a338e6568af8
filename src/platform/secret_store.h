#pragma once

// Named secrets (the server password, the AI key) in the desktop's Secret Service through
// libsecret. Nothing is ever kept on disk by this program: without a Secret Service every
// operation fails with a text that says so. Calls block on D-Bus: never call them from the
// window's main thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/args.h"
#include "util/result.h"

namespace halvo::platform {

Status save_secret(const std::string& name, const std::string& value);

// The stored value, or nothing when no secret of that name exists.
Result<std::optional<std::string>> read_secret(const std::string& name);

// Deleting a name that holds nothing succeeds.
Status delete_secret(const std::string& name);

// The page's credential-store commands, rows of the window's command table. Each reads its
// arguments from the argument object and answers JSON text:
//   "plugin:secrets|save" {name, value} -> null
//   "plugin:secrets|read" {name} -> the value as a string, or null
//   "plugin:secrets|delete" {name} -> null
struct SecretsCommand {
  std::string_view name;
  Result<std::string> (*run)(const util::args::Json& args);
};
std::span<const SecretsCommand> secrets_commands();

// One of them by name, with its argument object as JSON text.
Result<std::string> run_secrets_command(std::string_view command, std::string_view args);

}  // namespace halvo::platform
