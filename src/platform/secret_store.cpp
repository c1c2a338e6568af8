#include "platform/secret_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/app_identity.h"
#include "util/json_writer.h"

namespace halvo::platform {
namespace {

const SecretSchema* schema() {
  static const std::string name = fmt::format("{}.Secret", kAppIdentifier);
  static const SecretSchema kSchema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// libsecret's service proxy is shared process-wide; one call at a time keeps its set-up simple.
std::mutex& secret_mutex() {
  static std::mutex m;
  return m;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message
                                                                   : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Status save_secret(const std::string& name, const std::string& value) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  const auto label = fmt::format("{}: {}", kProductName, name);
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.c_str(), nullptr, &error, "name", name.c_str(), nullptr);
  if (!ok) {
    return fail(fmt::format("Could not save {} in the Secret Service: {}", name,
                            take_error(error)));
  }
  return {};
}

Result<std::optional<std::string>> read_secret(const std::string& name) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(),
                                             nullptr);
  if (error != nullptr) {
    return fail(fmt::format("Could not read {} from the Secret Service: {}", name,
                            take_error(error)));
  }
  if (value == nullptr) return std::optional<std::string>{};
  std::optional<std::string> out{std::string(value)};
  secret_password_free(value);  // wipes the copy libsecret made
  return out;
}

Status delete_secret(const std::string& name) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) {
    return fail(fmt::format("Could not delete {} from the Secret Service: {}", name,
                            take_error(error)));
  }
  return {};
}

bool is_secrets_command(std::string_view command) {
  return command == "plugin:secrets|save" || command == "plugin:secrets|read" ||
         command == "plugin:secrets|delete";
}

namespace {

Result<std::string> text_arg(const nlohmann::json& args, std::string_view command,
                             const char* key) {
  if (!args.contains(key) || args[key].is_null()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                            key, command, command, key));
  }
  if (!args[key].is_string()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", key,
                            command));
  }
  return args[key].get<std::string>();
}

}  // namespace

Result<std::string> run_secrets_command(std::string_view command, std::string_view args_text) {
  const auto args = nlohmann::json::parse(args_text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return fail(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  }
  auto name = text_arg(args, command, "name");
  if (!name) return fail(name.error());
  if (name->empty()) {
    return fail(fmt::format("invalid args `name` for command `{}`: the name is empty", command));
  }
  if (command == "plugin:secrets|save") {
    auto value = text_arg(args, command, "value");
    if (!value) return fail(value.error());
    if (auto saved = save_secret(*name, *value); !saved) return fail(saved.error());
    return std::string("null");
  }
  if (command == "plugin:secrets|read") {
    auto value = read_secret(*name);
    if (!value) return fail(value.error());
    return *value ? util::json_string(**value) : std::string("null");
  }
  if (command == "plugin:secrets|delete") {
    if (auto deleted = delete_secret(*name); !deleted) return fail(deleted.error());
    return std::string("null");
  }
  return fail(fmt::format("Command {} not found", command));
}

}  // namespace halvo::platform
