/*
 * Saves, reads and deletes secrets through libsecret's blocking calls, and offers the same three
 * operations to the page as commands. A command is found by name in a table, its JSON arguments
 * are parsed and checked, and its handler calls the matching store function and turns the result
 * into JSON text. The store functions share one schema and one mutex, held for the whole libsecret
 * call, so a slow call holds up the others. Failures travel back as error texts at each step.
 */
#include "platform/secret_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <mutex>

#include "platform/app_identity.h"
#include "util/json_writer.h"

namespace halvo::platform {
namespace {

const SecretSchema* schema() {
  // The schema keeps a bare pointer into this string, so the string has to be static as well and
  // built before it.
  static const std::string name = fmt::format("{}.Secret", kAppIdentifier);
  // The entry with the null name ends the attribute list. SECRET_SCHEMA_NONE makes lookups match
  // the schema name too, so after a change of kAppIdentifier, secrets saved earlier are no longer
  // found.
  static const SecretSchema kSchema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// libsecret's service proxy is shared process-wide; one call at a time keeps its set-up simple.
std::mutex& secret_mutex() {
  static std::mutex m;
  return m;
}

std::string take_error(GError* error) {
  // The message is copied before the error that owns it is freed; the caller must not use the
  // error afterwards.
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Status save_secret(const std::string& name, const std::string& value) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  const auto label = fmt::format("{}: {}", kProductName, name);
  // The attribute "name" identifies the secret, so saving the same name again replaces the value;
  // the label is for display. The last nullptr ends the variable argument list and must stay.
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "name", name.c_str(), nullptr);
  if (!ok) {
    return fail(
        fmt::format("Could not save {} in the Secret Service: {}", name, take_error(error)));
  }
  return {};
}

Result<std::optional<std::string>> read_secret(const std::string& name) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  gchar* value =
      secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
  // A null value means either a failure or no such secret, so the error has to be looked at first.
  if (error != nullptr) {
    return fail(
        fmt::format("Could not read {} from the Secret Service: {}", name, take_error(error)));
  }
  if (value == nullptr) return std::optional<std::string>{};
  std::optional<std::string> out{std::string(value)};
  secret_password_free(value);  // wipes the copy libsecret made
  return out;
}

Status delete_secret(const std::string& name) {
  std::lock_guard lock(secret_mutex());
  GError* error = nullptr;
  // The returned boolean is left aside because it is also false when nothing matched; `error`
  // alone tells a failure.
  secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) {
    return fail(
        fmt::format("Could not delete {} from the Secret Service: {}", name, take_error(error)));
  }
  return {};
}

namespace {

using util::args::Json;
using util::args::take_args;

// A text argument of these commands: a value of another kind is refused with the plain reason
// below, which is what the page has always been answered.
struct SecretText {
  using value = std::string;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v) {
    if (!v.is_string()) return fail("expected a string");
    return v.get<std::string>();
  }
};

// The text check runs first, so a number is answered with "expected a string" and "" with "the
// name is empty". A secret's value goes through SecretText alone and may be empty.
struct SecretName {
  using value = std::string;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v) {
    auto name = SecretText::read(v);
    if (name && name->empty()) return fail("the name is empty");
    return name;
  }
};

constexpr std::string_view kSave = "plugin:secrets|save";
constexpr std::string_view kRead = "plugin:secrets|read";
constexpr std::string_view kDelete = "plugin:secrets|delete";

const std::string kNameKey[] = {"name"};
// The order follows the types in run_save: "name" goes with SecretName, "value" with SecretText.
const std::string kNameAndValueKeys[] = {"name", "value"};

Result<std::string> run_save(const Json& args) {
  auto taken = take_args<SecretName, SecretText>(args, kNameAndValueKeys, kSave);
  if (!taken) return fail(taken.error());
  const auto& [name, value] = *taken;
  if (auto saved = save_secret(name, value); !saved) return fail(saved.error());
  return std::string("null");
}

Result<std::string> run_read(const Json& args) {
  auto taken = take_args<SecretName>(args, kNameKey, kRead);
  if (!taken) return fail(taken.error());
  auto value = read_secret(std::get<0>(*taken));
  if (!value) return fail(value.error());
  // The outer result is the failure, the inner optional the absence. A stored text null comes back
  // in quotes, a missing secret as bare null.
  return *value ? util::json_string(**value) : std::string("null");
}

Result<std::string> run_delete(const Json& args) {
  auto taken = take_args<SecretName>(args, kNameKey, kDelete);
  if (!taken) return fail(taken.error());
  if (auto deleted = delete_secret(std::get<0>(*taken)); !deleted) return fail(deleted.error());
  return std::string("null");
}

// A command added here also needs its entry in kAllowed, or plugin_command_allowed refuses it.
constexpr SecretsCommand kCommands[] = {
    {kSave, &run_save},
    {kRead, &run_read},
    {kDelete, &run_delete},
};

}  // namespace

std::span<const SecretsCommand> secrets_commands() { return kCommands; }

Result<std::string> run_secrets_command(std::string_view command, std::string_view args_text) {
  for (const auto& row : kCommands) {
    if (row.name != command) continue;
    // Arguments are parsed once the name is known, so an unknown command gets "not found" whatever
    // its arguments hold.
    auto args = util::args::parse_object(command, args_text);
    if (!args) return fail(args.error());
    return row.run(*args);
  }
  return fail(fmt::format("Command {} not found", command));
}

}  // namespace halvo::platform
