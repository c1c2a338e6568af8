/*
 * Decides by text comparison what a page may ask for: plugin commands, addresses to open outside
 * the program, and event names. The functions share constants and no changing state, so they need
 * no lock and no order of calls. A command name is first sorted by its prefix, then looked up in
 * the list, and a refusal is worded from the same name. They answer and carry nothing out, so
 * enforcing an answer is up to the caller.
 */
#include "platform/plugin_acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/text.h"

namespace halvo::platform {
namespace {

// The size is 94 + 3 = 97. One entry too many does not compile, but one too few leaves an empty
// view at the end, and the lookup below would then accept an empty name. Change
// kFrameworkPluginCommandCount together with the framework entries.
constexpr std::array<std::string_view, kFrameworkPluginCommandCount + 3> kAllowed{
    // app
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|version",
    "plugin:app|framework_version",
    // event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process: restart only, never exit
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // shell: open only, never execute, spawn, kill or stdin_write
    "plugin:shell|open",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview: reads, plus the internal developer-tools toggle
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window: reads, plus the internal maximize toggle; nothing that changes the window
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
    // the credential store
    "plugin:secrets|save",
    "plugin:secrets|read",
    "plugin:secrets|delete",
};

}  // namespace

// The prefix alone decides: "plugin:" with nothing after it counts too, and a true answer does not
// mean the command is allowed.
bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

bool plugin_command_allowed(std::string_view name) {
  // Whole names are compared, with no wildcards, so "plugin:shell|open" in the list lets neither
  // "plugin:shell" nor "plugin:shell|open2" through.
  return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end();
}

std::string not_allowed_by_acl(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

std::span<const std::string_view> allowed_plugin_commands() { return kAllowed; }

bool may_open_externally(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http://", "https://",
                                                            "mailto:", "tel:"};
  for (const auto scheme : kSchemes) {
    // The `<=` refuses a bare scheme: "tel:" has 4 characters, as many as its scheme, while
    // "TEL:1" has 5 and goes on.
    if (url.size() <= scheme.size() || !util::ascii_istarts_with(url, scheme)) continue;
    // The first matching scheme settles the answer, which is enough because none of the four
    // begins with another. Without the cast, bytes from 0x80 up would be negative where char is
    // signed, and every UTF-8 address would be refused as if it held control characters.
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
  }
  return false;
}

bool valid_event_name(std::string_view name) {
  // The empty check is needed because all_of is true for an empty range. The ranges are spelled
  // out so that the locale has no say; "a.b" is refused for its dot.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace halvo::platform
