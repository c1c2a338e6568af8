// The plugin commands the page may call ("plugin:<plugin>|<command>"): the permission check,
// then the ones this host provides. Everything here runs on the main thread except the
// credential store, whose D-Bus calls block and so run on a worker.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "platform/app_identity.h"
#include "platform/plugin_acl.h"
#include "platform/secret_store.h"
#include "util/json_writer.h"

namespace halvo::host {
namespace {

using nlohmann::json;

Result<json> parse_args(const std::string& command, const std::string& args) {
  auto parsed = json::parse(args, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return fail(fmt::format("invalid args for command `{}`: expected a JSON object", command));
  }
  return parsed;
}

std::string missing_key(const std::string& command, const char* key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                     key, command, command, key);
}

std::string not_supported(const std::string& command) {
  return fmt::format("Command {} is not supported by this program", command);
}

json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", size_json(area.width * scale, area.height * scale)},
          {"position", position_json(area.x * scale, area.y * scale)},
          {"scaleFactor", scale}};
}

}  // namespace

void Host::run_plugin(const std::string& command, const std::string& args,
                      std::unique_ptr<PendingReply> reply) {
  if (!platform::plugin_command_allowed(command)) {
    reply->answer(error_envelope(platform::not_allowed_by_acl(command)));
    return;
  }

  if (platform::is_secrets_command(command)) {
    return answer_off_main([command, args] { return platform::run_secrets_command(command, args); },
                           std::move(reply));
  }

  if (command == "plugin:updater|check") {
    return answer_off_main([this] { return updater_.check(); }, std::move(reply));
  }
  if (command == "plugin:updater|download_and_install") {
    auto parsed = parse_args(command, args);
    if (!parsed) return reply->answer(error_envelope(parsed.error()));
    if (!parsed->contains("rid") || !(*parsed)["rid"].is_number_integer()) {
      return reply->answer(error_envelope(missing_key(command, "rid")));
    }
    const auto rid = (*parsed)["rid"].get<std::int64_t>();
    return answer_off_main(
        [this, rid]() -> Result<std::string> {
          if (auto installed = updater_.download_and_install(rid); !installed) {
            return std::unexpected(installed.error());
          }
          return std::string("null");
        },
        std::move(reply));
  }

  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    auto parsed = parse_args(command, args);
    if (!parsed) return reply->answer(error_envelope(parsed.error()));
    const char* id_key = command == "plugin:event|listen" ? "handler" : "eventId";
    if (!parsed->contains("event") || !(*parsed)["event"].is_string()) {
      return reply->answer(error_envelope(missing_key(command, "event")));
    }
    if (!parsed->contains(id_key) || !(*parsed)[id_key].is_number_integer()) {
      return reply->answer(error_envelope(missing_key(command, id_key)));
    }
    const auto event = (*parsed)["event"].get<std::string>();
    const auto id = (*parsed)[id_key].get<std::int64_t>();
    if (!platform::valid_event_name(event)) {
      return reply->answer(error_envelope(
          fmt::format("Event name {} must include only alphanumeric characters, `-`, `/`, `:` "
                      "and `_`.", json_string(event))));
    }
    if (command == "plugin:event|listen") {
      listeners_[id] = event;
      return reply->answer(ok_envelope(std::to_string(id)));
    }
    listeners_.erase(id);
    return reply->answer(ok_envelope("null"));
  }

  if (command == "plugin:process|restart") {
    reply->answer(ok_envelope("null"));
    request_restart();
    return;
  }

  if (command == "plugin:shell|open") {
    auto parsed = parse_args(command, args);
    if (!parsed) return reply->answer(error_envelope(parsed.error()));
    if (!parsed->contains("path") || !(*parsed)["path"].is_string()) {
      return reply->answer(error_envelope(missing_key(command, "path")));
    }
    const auto url = (*parsed)["path"].get<std::string>();
    if (!platform::may_open_externally(url)) {
      return reply->answer(error_envelope(fmt::format(
          "Scoped shell IO error: {} may not be opened; only http, https, mailto and tel "
          "addresses are allowed", url)));
    }
    open_externally(url, std::move(reply));
    return;
  }

  if (command.starts_with("plugin:app|")) {
    return reply->answer(envelope_for(app_getter(command)));
  }
  if (command.starts_with("plugin:window|")) {
    return reply->answer(envelope_for(window_getter(command)));
  }
  reply->answer(error_envelope(not_supported(command)));
}

Result<std::string> Host::app_getter(const std::string& command) {
  if (command == "plugin:app|name") return util::dump_json(json(platform::kProductName));
  if (command == "plugin:app|version") return util::dump_json(json(platform::kVersion));
  if (command == "plugin:app|identifier") return util::dump_json(json(platform::kAppIdentifier));
  if (command == "plugin:app|framework_version") {
    return util::dump_json(json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                            webkit_get_micro_version())));
  }
  return fail(not_supported(command));
}

Result<std::string> Host::window_getter(const std::string& command) {
  if (window_ == nullptr) return fail("The window main is not open");
  GtkWindow* window = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const auto flag = [&](GdkWindowState bit) { return util::dump_json(json(static_cast<bool>(state & bit))); };
  const auto name = command.substr(std::string_view("plugin:window|").size());

  if (name == "title") return util::dump_json(json(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (name == "get_all_windows") return util::dump_json(json::array({"main"}));
  if (name == "scale_factor") return util::dump_json(json(static_cast<double>(scale)));
  if (name == "inner_size") {
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
    return util::dump_json(size_json(area.width * scale, area.height * scale));
  }
  if (name == "outer_size" || name == "outer_position") {
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return util::dump_json((name == "outer_size" ? size_json(frame.width * scale, frame.height * scale)
                                 : position_json(frame.x * scale, frame.y * scale)));
  }
  if (name == "inner_position") {
    int x = 0, y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return util::dump_json(position_json(x * scale, y * scale));
  }
  if (name == "is_fullscreen") return flag(GDK_WINDOW_STATE_FULLSCREEN);
  if (name == "is_maximized") return flag(GDK_WINDOW_STATE_MAXIMIZED);
  if (name == "is_minimized") return flag(GDK_WINDOW_STATE_ICONIFIED);
  if (name == "is_focused") return util::dump_json(json(gtk_window_is_active(window) == TRUE));
  if (name == "is_visible") return util::dump_json(json(gtk_widget_is_visible(window_) == TRUE));
  if (name == "is_decorated") return util::dump_json(json(gtk_window_get_decorated(window) == TRUE));
  if (name == "is_resizable" || name == "is_maximizable") {
    return util::dump_json(json(gtk_window_get_resizable(window) == TRUE));
  }
  if (name == "is_minimizable") return util::dump_json(json(true));
  if (name == "is_closable") return util::dump_json(json(gtk_window_get_deletable(window) == TRUE));
  if (name == "is_enabled") return util::dump_json(json(gtk_widget_is_sensitive(window_) == TRUE));
  if (name == "is_always_on_top") return flag(GDK_WINDOW_STATE_ABOVE);
  if (name == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return util::dump_json(json(dark ? "dark" : "light"));
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (name == "current_monitor") {
    return util::dump_json(monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  }
  if (name == "primary_monitor") return util::dump_json(monitor_json(gdk_display_get_primary_monitor(display)));
  if (name == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return util::dump_json(list);
  }
  if (name == "internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return std::string("null");
  }
  return fail(not_supported(command));
}

void Host::open_externally(const std::string& url, std::unique_ptr<PendingReply> reply) {
  // The desktop's default handler for the address's scheme; the launch itself is asynchronous.
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
        GError* error = nullptr;
        const gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
        const std::string text = ok ? "" : (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        if (pending) {
          pending->answer(ok ? ok_envelope("null")
                             : error_envelope(fmt::format("Failed to open the address: {}", text)));
        }
      },
      reply.release());
}

void Host::answer_off_main(std::function<Result<std::string>()> work,
                           std::unique_ptr<PendingReply> reply) {
  plugin_tasks_.spawn([work = std::move(work), pending = reply.release()] {
    auto result = work();
    run_on_main([pending, envelope = envelope_for(std::move(result))] {
      std::unique_ptr<PendingReply> owned(pending);
      owned->answer(envelope);
    });
  });
}

void Host::request_restart() {
  restart_requested_ = true;
  // Closing the window ends the main loop; main() then starts the program again.
  run_on_main([this] {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  });
}

}  // namespace halvo::host
