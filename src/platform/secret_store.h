#pragma once

// Named secrets (the server password, the AI key) in the desktop's Secret Service through
// libsecret. Nothing is ever kept on disk by this program: without a Secret Service every
// operation fails with a text that says so. Calls block on D-Bus: never call them from the
// window's main thread.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace halvo::platform {

Status save_secret(const std::string& name, const std::string& value);

// The stored value, or nothing when no secret of that name exists.
Result<std::optional<std::string>> read_secret(const std::string& name);

// Deleting a name that holds nothing succeeds.
Status delete_secret(const std::string& name);

// The page's credential-store commands: "plugin:secrets|save" {name, value} -> null,
// "plugin:secrets|read" {name} -> string or null, "plugin:secrets|delete" {name} -> null.
// `args` is the JSON object text; the answer is JSON text.
bool is_secrets_command(std::string_view command);
Result<std::string> run_secrets_command(std::string_view command, std::string_view args);

}  // namespace halvo::platform
