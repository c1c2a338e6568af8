/*
 * Sends credential commands through run_secrets_command(), which takes a command name with JSON
 * arguments and gives back a JSON answer or an error text. Round trips run against a private
 * keyring, while the test of an unreachable service runs without one, so private_keyring() decides
 * which of the two takes place. The argument checks run in both settings, because they fail before
 * a store is needed.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "scoped_env.h"

namespace {

using halvo::platform::run_secrets_command;

// The round trips need a Secret Service of their own: tests/support/with-private-keyring.sh
// starts a private bus and an unlocked throwaway keyring and sets this variable. Without it they
// skip, so that no test ever writes into a developer's own keyring.
bool private_keyring() { return std::getenv("HALVO_TEST_PRIVATE_KEYRING") != nullptr; }

// Skipping in SetUp ends the test before its body runs, so no command is sent to a keyring that is
// not the private one.
class SecretStoreKeyring : public testing::Test {
 protected:
  void SetUp() override {
    if (!private_keyring()) GTEST_SKIP() << "needs with-private-keyring.sh";
  }
};

TEST_F(SecretStoreKeyring, SaveReadDeleteThroughThePluginCommands) {
  struct Step {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Step steps[] = {
      {"plugin:secrets|read", R"({"name":"password"})", "null"},
      {"plugin:secrets|save", R"({"name":"password","value":"w\u00f6nderland"})", "null"},
      {"plugin:secrets|save", R"({"name":"ai-key","value":"sk-1"})", "null"},
      {"plugin:secrets|read", R"({"name":"password"})", "\"w\u00f6nderland\""},
      {"plugin:secrets|save", R"({"name":"password","value":"second"})", "null"},
      {"plugin:secrets|read", R"({"name":"password"})", "\"second\""},
      {"plugin:secrets|delete", R"({"name":"password"})", "null"},
      {"plugin:secrets|read", R"({"name":"password"})", "null"},
      {"plugin:secrets|delete", R"({"name":"password"})", "null"},
      {"plugin:secrets|read", R"({"name":"ai-key"})", "\"sk-1\""},
      {"plugin:secrets|save", R"({"name":"empty","value":""})", "null"},
      {"plugin:secrets|read", R"({"name":"empty"})", "\"\""},
  };
  for (const auto& step : steps) {
    auto answer = run_secrets_command(step.command, step.args);
    // Stops at the first failed command, because later answers depend on what it should have
    // stored or deleted.
    ASSERT_TRUE(answer) << step.command << " " << step.args << ": " << answer.error();
    EXPECT_EQ(*answer, step.answer) << step.command << " " << step.args;
  }
}

struct BadArgs {
  const char* command;
  const char* args;
  const char* error;
  // Prints the command in place of the struct's raw bytes, which would just show pointers.
  friend void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.command; }
};

class SecretsArguments : public testing::TestWithParam<BadArgs> {};

TEST_P(SecretsArguments, AreCheckedBeforeTheStoreIsAsked) {
  auto answer = run_secrets_command(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
}

// The texts are compared in full. They name the key at fault, except where the arguments are no
// object at all and there is no key to name. A value of the wrong type, such as 7, is told apart
// from a missing one, and an empty name is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretsArguments,
    testing::Values(
        BadArgs{"plugin:secrets|save", R"({"name":"password"})",
                "invalid args `value` for command `plugin:secrets|save`: command "
                "plugin:secrets|save missing required key value"},
        BadArgs{"plugin:secrets|read", R"({})",
                "invalid args `name` for command `plugin:secrets|read`: command "
                "plugin:secrets|read missing required key name"},
        BadArgs{"plugin:secrets|delete", R"({"name":7})",
                "invalid args `name` for command `plugin:secrets|delete`: expected a string"},
        BadArgs{"plugin:secrets|read", R"({"name":""})",
                "invalid args `name` for command `plugin:secrets|read`: the name is empty"},
        BadArgs{"plugin:secrets|save", R"([1])",
                "invalid args for command `plugin:secrets|save`: expected a JSON object"}),
    [](const testing::TestParamInfo<BadArgs>& info) { return std::to_string(info.index); });

// With no Secret Service reachable, saving fails with a text that says where, and nothing
// falls back to a file.
TEST(SecretStoreWithoutService, SavingFailsWithAClearText) {
  if (private_keyring()) GTEST_SKIP() << "runs only without a keyring";
  // Has to stay in scope until the end of the test, so that both the save and the read look for
  // the bus at a path that does not exist.
  halvo::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=/nonexistent/halvo-test-bus");
  auto saved = run_secrets_command("plugin:secrets|save", R"({"name":"password","value":"pw"})");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save password in the Secret Service: "))
      << saved.error();
  // An unreachable store is an error here, not the null of an absent name, so a caller can tell
  // "nothing saved" from "could not look".
  auto read = run_secrets_command("plugin:secrets|read", R"({"name":"password"})");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not read password from the Secret Service: "))
      << read.error();
}

}  // namespace
