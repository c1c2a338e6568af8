// The window's own commands the page may call ("plugin:<plugin>|<command>"): the permission
// check, then the rows of the table below. Rows run on the window's thread unless they block
// (the credential store, the updater), which run on a worker.

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>

#include <nlohmann/json.hpp>

#include "host/plugin_table.h"
#include "platform/app_identity.h"
#include "platform/plugin_acl.h"
#include "platform/secret_store.h"
#include "util/file_mask.h"
#include "util/json_writer.h"

namespace halvo::host {
namespace {

using nlohmann::json;
using namespace util::args::kind;

// GLib gives the default context to the thread that is running the main loop, so this is true on
// the main thread only while the loop runs; before or after that, answers take the queued path.
bool on_window_thread() { return g_main_context_is_owner(g_main_context_default()) == TRUE; }

std::string not_supported(std::string_view command) {
  return fmt::format("Command {} is not supported by this program", command);
}

// A braced list of pairs that each start with a string becomes a JSON object, here
// {"height":600,"width":800} for 800 by 600.
json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// GDK measures in logical pixels, while the page is given device pixels: a 1920x1080 monitor with
// scale 2 at x = 1920 is reported as 3840x2160 at x = 3840. No monitor gives JSON null.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be unknown; a null pointer must not reach the string constructor, so it becomes
  // JSON null.
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", size_json(area.width * scale, area.height * scale)},
          {"position", position_json(area.x * scale, area.y * scale)},
          {"scaleFactor", scale}};
}

// "plugin:app|<name>": what the program says of itself.
const std::pair<std::string_view, json (*)()> kAppCommands[] = {
    {"name", [] { return json(platform::kProductName); }},
    {"version", [] { return json(platform::kVersion); }},
    {"identifier", [] { return json(platform::kAppIdentifier); }},
    {"framework_version",
     [] {
       return json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                               webkit_get_micro_version()));
     }},
};

// What the window commands read, gathered once per call; sizes and places in device pixels.
struct WindowFacts {
  GtkWidget* widget;
  GtkWindow* window;
  GtkWidget* view;
  GdkWindow* gdk;  // none before the window is realised
  int scale;
  // No bits set before the window is realised, so each flag then reads as false.
  GdkWindowState state;

  // The cast makes the page receive true or false instead of the bit's number.
  json flag(GdkWindowState bit) const { return static_cast<bool>(state & bit); }
  GdkDisplay* display() const { return gtk_widget_get_display(widget); }
};

// "plugin:window|<name>": the state of the window "main", and the one change the page may ask
// for, the maximize toggle.
const std::pair<std::string_view, json (*)(const WindowFacts&)> kWindowCommands[] = {
    {"title",
     [](const WindowFacts& w) -> json {
       const char* title = gtk_window_get_title(w.window);
       return title != nullptr ? title : "";
     }},
    {"get_all_windows", [](const WindowFacts&) -> json { return json::array({"main"}); }},
    {"scale_factor", [](const WindowFacts& w) -> json { return static_cast<double>(w.scale); }},
    {"inner_size",
     [](const WindowFacts& w) {
       // Measured on the web view, not the window, so a title bar is left out: 1200x800 at scale 2
       // gives 2400x1600.
       GtkAllocation area{};
       gtk_widget_get_allocation(w.view, &area);
       return size_json(area.width * w.scale, area.height * w.scale);
     }},
    {"outer_size",
     [](const WindowFacts& w) {
       GdkRectangle frame{};
       // The frame includes the window manager's decorations. Without a GdkWindow the rectangle
       // stays zero and the answer is 0 by 0.
       if (w.gdk != nullptr) gdk_window_get_frame_extents(w.gdk, &frame);
       return size_json(frame.width * w.scale, frame.height * w.scale);
     }},
    {"outer_position",
     [](const WindowFacts& w) {
       GdkRectangle frame{};
       if (w.gdk != nullptr) gdk_window_get_frame_extents(w.gdk, &frame);
       return position_json(frame.x * w.scale, frame.y * w.scale);
     }},
    {"inner_position",
     [](const WindowFacts& w) {
       int x = 0, y = 0;
       // The origin of the window's own area in root coordinates, without the frame that
       // outer_position counts in.
       if (w.gdk != nullptr) gdk_window_get_origin(w.gdk, &x, &y);
       return position_json(x * w.scale, y * w.scale);
     }},
    {"is_fullscreen", [](const WindowFacts& w) { return w.flag(GDK_WINDOW_STATE_FULLSCREEN); }},
    {"is_maximized", [](const WindowFacts& w) { return w.flag(GDK_WINDOW_STATE_MAXIMIZED); }},
    {"is_minimized", [](const WindowFacts& w) { return w.flag(GDK_WINDOW_STATE_ICONIFIED); }},
    {"is_always_on_top", [](const WindowFacts& w) { return w.flag(GDK_WINDOW_STATE_ABOVE); }},
    {"is_focused",
     [](const WindowFacts& w) -> json { return gtk_window_is_active(w.window) == TRUE; }},
    {"is_visible",
     [](const WindowFacts& w) -> json { return gtk_widget_is_visible(w.widget) == TRUE; }},
    {"is_decorated",
     [](const WindowFacts& w) -> json { return gtk_window_get_decorated(w.window) == TRUE; }},
    {"is_resizable",
     [](const WindowFacts& w) -> json { return gtk_window_get_resizable(w.window) == TRUE; }},
    {"is_maximizable",
     [](const WindowFacts& w) -> json { return gtk_window_get_resizable(w.window) == TRUE; }},
    {"is_minimizable", [](const WindowFacts&) -> json { return true; }},
    {"is_closable",
     [](const WindowFacts& w) -> json { return gtk_window_get_deletable(w.window) == TRUE; }},
    {"is_enabled",
     [](const WindowFacts& w) -> json { return gtk_widget_is_sensitive(w.widget) == TRUE; }},
    {"theme",
     [](const WindowFacts&) -> json {
       gboolean dark = FALSE;
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                    nullptr);
       return dark ? "dark" : "light";
     }},
    {"current_monitor",
     [](const WindowFacts& w) {
       // Before the window is realised it is on no monitor, and the page gets null.
       return monitor_json(w.gdk != nullptr ? gdk_display_get_monitor_at_window(w.display(), w.gdk)
                                            : nullptr);
     }},
    {"primary_monitor",
     [](const WindowFacts& w) {
       // GDK returns null when no primary monitor is configured, which monitor_json() passes on as
       // JSON null.
       return monitor_json(gdk_display_get_primary_monitor(w.display()));
     }},
    {"available_monitors",
     [](const WindowFacts& w) {
       json list = json::array();
       for (int i = 0; i < gdk_display_get_n_monitors(w.display()); ++i) {
         list.push_back(monitor_json(gdk_display_get_monitor(w.display(), i)));
       }
       return list;
     }},
    {"internal_toggle_maximize",
     [](const WindowFacts& w) -> json {
       // The state was read just before this call. The window manager carries the change out
       // later, so an is_maximized asked right afterwards may still give the old state.
       if (w.state & GDK_WINDOW_STATE_MAXIMIZED) {
         gtk_window_unmaximize(w.window);
       } else {
         gtk_window_maximize(w.window);
       }
       return nullptr;
     }},
};

// Needs the window's thread, since it asks GTK. A missing widget is an error, but a widget without
// a GdkWindow is not: the commands fall back to zeros, false or null.
Result<WindowFacts> window_facts(GtkWidget* widget, WebKitWebView* view) {
  if (widget == nullptr) return fail("The window main is not open");
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return WindowFacts{widget,
                     GTK_WINDOW(widget),
                     GTK_WIDGET(view),
                     gdk,
                     gtk_widget_get_scale_factor(widget),
                     gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{}};
}

// The name is quoted as a JSON literal, so quotes and control characters in it show up escaped in
// the message.
std::string invalid_event_name(const std::string& event) {
  return fmt::format(
      "Event name {} must include only alphanumeric characters, `-`, `/`, `:` "
      "and `_`.",
      util::json_string(event));
}

// Reads the argument object on the row's own thread, then runs the row.
void run_row(const PluginCommand& row, Host& host, const std::string& args, Answer answer) {
  // Text that does not parse is answered here, and the row's handler never runs.
  auto object = util::args::parse_object(row.name, args);
  if (!object) return answer(fail(std::move(object.error())));
  row.run(host, *object, std::move(answer));
}

}  // namespace

// Covers an Answer dropped without being called. Freeing the reply touches WebKit objects, so off
// the window's thread the deletion is queued there; on it, the unique_ptr member does the work. A
// moved-from Answer holds nothing and does nothing.
Answer::~Answer() {
  if (reply_ && !on_window_thread()) {
    run_on_main([reply = reply_.release()] { delete reply; });
  }
}

// The envelope is built on the calling thread, and only the finished text crosses over. The reply
// is given up on the first call, so a second call returns at once, as does an Answer nobody waits
// for.
void Answer::operator()(Result<std::string> result) {
  if (!reply_) return;
  auto envelope = envelope_for(std::move(result));
  if (on_window_thread()) {
    std::exchange(reply_, nullptr)->answer(envelope);
    return;
  }
  // std::function needs a copyable callable, which rules out capturing a unique_ptr. The raw
  // pointer is owned again as soon as the queued function runs, so the reply is freed after
  // answering.
  run_on_main([reply = reply_.release(), envelope = std::move(envelope)] {
    std::unique_ptr<PendingReply> owned(reply);
    owned->answer(envelope);
  });
}

// Built once, on first use, and kept for the life of the process, so pointers to its rows stay
// valid on worker threads. The handlers are written inside this member function because that lets
// them use the host's private members.
const PluginTable& Host::plugin_table() {
  static const PluginTable table([] {
    std::vector<PluginCommand> t;
    // The credential store (libsecret's calls block on D-Bus).
    for (const auto& secrets : platform::secrets_commands()) {
      // These rows skip plugin_row(): the store's functions take the whole argument object and
      // read it themselves.
      t.push_back({std::string(secrets.name), RunsOn::worker,
                   [run = secrets.run](Host&, const util::args::Json& args, Answer answer) {
                     answer(run(args));
                   }});
    }
    // Self-update.
    t.push_back(plugin_row<>("plugin:updater|check", RunsOn::worker, {},
                             [](Host& host) { return host.updater_.check(); }));
    // Only success or failure reaches the page; a successful install is answered with JSON null.
    t.push_back(plugin_row<I64>("plugin:updater|download_and_install", RunsOn::worker, {"rid"},
                                [](Host& host, int64_t rid) -> Result<std::string> {
                                  if (auto installed = host.updater_.download_and_install(rid);
                                      !installed) {
                                    return fail(installed.error());
                                  }
                                  return std::string("null");
                                }));
    // The answer goes first, while the web view still exists; the restart then only queues the
    // closing of the window.
    t.push_back(
        plugin_row<>("plugin:process|restart", RunsOn::window, {}, [](Host& host, Answer answer) {
          answer(std::string("null"));
          host.request_restart();
        }));
    // The core's events: which ones the page listens to.
    t.push_back(
        plugin_row<Text, I64>("plugin:event|listen", RunsOn::window, {"event", "handler"},
                              [](Host& host, std::string event, int64_t id) -> Result<std::string> {
                                if (!platform::valid_event_name(event))
                                  return fail(invalid_event_name(event));
                                // Touched on the window's thread, so the map needs no lock.
                                // Listening again with the same handler id replaces the earlier
                                // entry: id 7 for "a", then 7 for "b", leaves only "b".
                                host.listeners_[id] = std::move(event);
                                // The id is returned as JSON text, and the page hands it back as
                                // "eventId" to stop listening.
                                return std::to_string(id);
                              }));
    t.push_back(
        plugin_row<Text, I64>("plugin:event|unlisten", RunsOn::window, {"event", "eventId"},
                              [](Host& host, std::string event, int64_t id) -> Result<std::string> {
                                if (!platform::valid_event_name(event))
                                  return fail(invalid_event_name(event));
                                // Erasing an id that is not in the map does nothing, so repeating
                                // an unlisten also succeeds.
                                host.listeners_.erase(id);
                                return std::string("null");
                              }));
    t.push_back(plugin_row<Text>(
        "plugin:shell|open", RunsOn::window, {"path"},
        [](Host& host, Answer answer, std::string url) {
          // Checked before the desktop sees the address, since open_externally() itself does not
          // look at which scheme it is given.
          if (!platform::may_open_externally(url)) {
            return answer(fail(fmt::format(
                "Scoped shell IO error: {} may not be opened; only http, https, mailto and tel "
                "addresses are allowed",
                url)));
          }
          host.open_externally(url, std::move(answer));
        }));
    // Each entry becomes a row without arguments, "version" giving "plugin:app|version". The
    // lambda copies the function pointer, and the value is worked out at each call.
    for (const auto& [name, value] : kAppCommands) {
      t.push_back(plugin_row<>(fmt::format("plugin:app|{}", name), RunsOn::window, {},
                               [value](Host&) { return util::dump_json(value()); }));
    }
    for (const auto& [name, value] : kWindowCommands) {
      t.push_back(plugin_row<>(fmt::format("plugin:window|{}", name), RunsOn::window, {},
                               [value](Host& host) -> Result<std::string> {
                                 // Gathered at each call, not when the table is built, so the
                                 // handlers see the window as it is now.
                                 auto facts = window_facts(host.window_, host.view_);
                                 if (!facts) return fail(facts.error());
                                 return util::dump_json(value(*facts));
                               }));
    }
    return t;
  }());
  return table;
}

// Permission comes before lookup, so a forbidden command gets the same refusal whether or not a
// row exists. An allowed command without a row is reported as not supported.
void Host::run_plugin(const std::string& command, const std::string& args,
                      std::unique_ptr<PendingReply> reply) {
  // Wrapped first, so each return below either answers the page or lets the reply go.
  Answer answer(std::move(reply));
  if (!platform::plugin_command_allowed(command)) {
    return answer(fail(platform::not_allowed_by_acl(command)));
  }
  const PluginCommand* row = plugin_table().find(command);
  if (row == nullptr) return answer(fail(not_supported(command)));
  if (row->runs_on == RunsOn::window) return run_row(*row, *this, args, std::move(answer));
  // The task outlives this call, so it copies the argument text; the row pointer is good because
  // the table is static. An Answer can only be moved, which would make the lambda uncopyable,
  // hence the shared_ptr.
  plugin_tasks_.spawn([this, row, args, answer = std::make_shared<Answer>(std::move(answer))] {
    run_row(*row, *this, args, std::move(*answer));
  });
}

void Host::open_externally(const std::string& url, Answer answer) {
  // The desktop's default handler for the address's scheme. A handler the program starts itself
  // (a browser not yet running) gets the user's own file-creation mask, not the program's
  // owner-only one, for everything it writes while it runs.
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  // An address without a scheme has no handler and falls through to the asynchronous launch below,
  // which reports the error.
  GAppInfo* handler = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  if (handler != nullptr && G_IS_DESKTOP_APP_INFO(handler)) {
    // A one-element list on the stack is enough, as the launch call is done with it when it
    // returns.
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    // This launch variant takes a setup function, which runs in the child between fork and exec,
    // so the program's own mask stays as it is.
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), &uris, nullptr, G_SPAWN_SEARCH_PATH,
        +[](gpointer) { util::give_back_user_creation_mask(); }, nullptr, nullptr, nullptr, &error);
    g_object_unref(handler);
    if (launched) return answer(std::string("null"));
    const std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return answer(fail(fmt::format("Failed to open the address: {}", text)));
  }
  if (handler != nullptr) g_object_unref(handler);
  // No handler of the desktop's own here (or one behind a portal, which the program does not
  // start): GLib finds or reports one.
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back the heap-allocated Answer passed as user data, so it is freed on both the
        // success and the error path.
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*answer)(std::string("null"));
          return;
        }
        const std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        (*answer)(fail(fmt::format("Failed to open the address: {}", text)));
      },
      new Answer(std::move(answer)));
}

// The flag is set before the window goes, because main() reads it once the loop has ended. The
// destruction is queued so that the page's call being handled can return before its web view
// disappears.
void Host::request_restart() {
  restart_requested_ = true;
  // Closing the window ends the main loop; main() then starts the program again.
  run_on_main([this] {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  });
}

}  // namespace halvo::host
