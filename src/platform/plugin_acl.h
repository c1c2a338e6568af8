#pragma once

// Which plugin commands ("plugin:<plugin>|<command>") the page of the window "main" may call.
// The list is fixed at build time: the read-only core sets of the app, event, image, menu, path,
// resources, tray, webview and window plugins, shell open, process restart, the four updater
// commands, and the three credential-store commands. The program's own commands are not plugin
// commands and need no entry.

#include <span>
#include <string>
#include <string_view>

namespace halvo::platform {

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_plugin_command(std::string_view name);

// Exact, case-sensitive match of the full name.
bool plugin_command_allowed(std::string_view name);

// The text that rejects a plugin command outside the list (and any call from foreign content).
std::string not_allowed_by_acl(std::string_view name);

// Every allowed name, the framework's own list first and the credential-store commands last.
std::span<const std::string_view> allowed_plugin_commands();

// The shell plugin's scope: only "http://", "https://", "mailto:" and "tel:" addresses (scheme
// letters in any case) with something after the scheme and no blank or control character go to
// the desktop's handler.
bool may_open_externally(std::string_view url);

// Event names the page may listen to: non-empty, letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// How many of them belong to the framework's own list (the rest are the credential store's).
inline constexpr std::size_t kFrameworkPluginCommandCount = 94;

}  // namespace halvo::platform
