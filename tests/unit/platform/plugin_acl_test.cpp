/*
 * Pins down which plugin commands, external addresses and event names are let through. The command
 * list is checked twice, as a whole by its counts per plugin and by single names through
 * plugin_command_allowed(). Addresses and event names are checked against accepted and refused
 * samples. Refused rows include near misses, such as a capital letter or a trailing space, so that
 * a looser comparison is noticed.
 */
#include "platform/plugin_acl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using namespace halvo::platform;

TEST(PluginAcl, ListsTheFrameworkCommandsOnceAndTheCredentialStore) {
  const auto all = allowed_plugin_commands();
  // The three on top are the credential commands save, read and delete of plugin:secrets. The
  // framework counts below add up to 94.
  EXPECT_EQ(all.size(), kFrameworkPluginCommandCount + 3);
  // A set drops duplicates, so equal sizes mean that no command is listed twice.
  EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), all.size());
  std::map<std::string, int> per_plugin;
  // Taking the first part relies on the order of the list: framework commands come before those of
  // the credential store.
  for (const auto name : all.first(kFrameworkPluginCommandCount)) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Cuts out the plugin name between "plugin:", which is 7 characters long, and the bar. In
    // "plugin:tray|new" the bar is at index 11, so 11 - 7 = 4 characters are taken: "tray".
    per_plugin[std::string(name.substr(7, name.find('|') - 7))]++;
  }
  const std::map<std::string, int> expected{
      {"app", 7},       {"event", 4}, {"image", 5}, {"menu", 22},   {"path", 8},    {"process", 1},
      {"resources", 1}, {"shell", 1}, {"tray", 11}, {"updater", 4}, {"webview", 4}, {"window", 26}};
  // Comparing whole maps catches an added or missing plugin as well as a changed count. A command
  // added to the list on purpose needs its count raised here.
  EXPECT_EQ(per_plugin, expected);
}

struct AclCase {
  std::string name;
  bool allowed;
  // The quotes make a trailing space or an empty name visible in a failure message.
  friend void PrintTo(const AclCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }
};

class PluginAclDecision : public testing::TestWithParam<AclCase> {};

TEST_P(PluginAclDecision, AllowsExactlyTheList) {
  EXPECT_EQ(plugin_command_allowed(GetParam().name), GetParam().allowed) << GetParam().name;
}

// Names have to match in full and in case: "plugin:Process|restart" and "plugin:process|restart "
// are refused although plugin:process|restart is allowed. Cases are named by index, since a test
// name may not contain the colon and bar of a command.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginAclDecision,
    testing::Values(
        AclCase{"plugin:process|restart", true}, AclCase{"plugin:process|exit", false},
        AclCase{"plugin:shell|open", true}, AclCase{"plugin:shell|execute", false},
        AclCase{"plugin:shell|spawn", false}, AclCase{"plugin:shell|kill", false},
        AclCase{"plugin:shell|stdin_write", false}, AclCase{"plugin:window|title", true},
        AclCase{"plugin:window|inner_size", true},
        AclCase{"plugin:window|available_monitors", true},
        AclCase{"plugin:window|set_title", false}, AclCase{"plugin:window|set_size", false},
        AclCase{"plugin:window|close", false}, AclCase{"plugin:window|show", false},
        AclCase{"plugin:window|internal_toggle_maximize", true},
        AclCase{"plugin:webview|internal_toggle_devtools", true},
        AclCase{"plugin:webview|set_webview_size", false}, AclCase{"plugin:updater|check", true},
        AclCase{"plugin:updater|download", true}, AclCase{"plugin:updater|install", true},
        AclCase{"plugin:updater|download_and_install", true}, AclCase{"plugin:event|listen", true},
        AclCase{"plugin:event|unlisten", true}, AclCase{"plugin:resources|close", true},
        AclCase{"plugin:secrets|save", true}, AclCase{"plugin:secrets|read", true},
        AclCase{"plugin:secrets|delete", true}, AclCase{"plugin:secrets|list", false},
        AclCase{"plugin:fs|read_file", false}, AclCase{"plugin:Process|restart", false},
        AclCase{"plugin:process|restart ", false}, AclCase{"plugin:process|", false},
        AclCase{"plugin:", false}, AclCase{"process|restart", false}, AclCase{"", false}),
    [](const testing::TestParamInfo<AclCase>& info) { return std::to_string(info.index); });

TEST(PluginAcl, RefusalText) {
  EXPECT_EQ(not_allowed_by_acl("plugin:shell|execute"),
            "Command plugin:shell|execute not allowed by ACL");
}

struct UrlCase {
  std::string url;
  bool allowed;
  friend void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << '"';
    // A line break is printed as \n, so that the parameter stays on one line of the test output.
    for (char ch : c.url) *os << (ch == '\n' ? std::string("\\n") : std::string(1, ch));
    *os << '"';
  }
};

class ShellOpenScope : public testing::TestWithParam<UrlCase> {};

TEST_P(ShellOpenScope, OnlyWebMailAndPhoneAddresses) {
  EXPECT_EQ(may_open_externally(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellOpenScope,
    testing::Values(UrlCase{"https://example.com/a?b=c", true}, UrlCase{"http://example.com", true},
                    UrlCase{"HTTPS://EXAMPLE.COM", true}, UrlCase{"mailto:a@example.com", true},
                    UrlCase{"tel:+4912345", true}, UrlCase{"https://", false},
                    UrlCase{"file:///etc/passwd", false}, UrlCase{"javascript:alert(1)", false},
                    UrlCase{"halvo://localhost/", false}, UrlCase{"ftp://example.com", false},
                    UrlCase{"/usr/bin/xterm", false}, UrlCase{"https://a b", false},
                    UrlCase{"https://a\nb", false}, UrlCase{" https://a", false},
                    UrlCase{"", false}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::to_string(info.index); });

TEST(PluginAcl, EventNames) {
  // The accepted samples cover letters of both cases, digits and the marks - : / and _.
  for (const char* ok : {"sync-status", "a:b/c_d", "X1"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  // An empty name, a space, a dot, a quote and a letter outside ASCII are refused.
  for (const char* bad : {"", "a b", "a.b", "ä", "x'y"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
