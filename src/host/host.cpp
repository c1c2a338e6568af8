#include "host/host.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "host/plugin_table.h"
#include "platform/app_identity.h"
#include "platform/asset_table.h"
#include "platform/gpu.h"
#include "platform/plugin_acl.h"
#include "util/json_writer.h"
#include "util/log.h"

namespace halvo::host {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("halvo_lib::host");
  return l;
}

// The window icon: 32 x 32 RGBA pixels (4,096 bytes), a disc with a ring, drawn once.
GdkPixbuf* window_icon() {
  static std::array<guchar, 32 * 32 * 4> pixels = [] {
    std::array<guchar, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double d = std::hypot(x - 15.5, y - 15.5);
        guchar* p = &px[(y * 32 + x) * 4];
        if (d > 15.5) continue;  // transparent outside the disc
        const bool ring = d > 5.0 && d < 7.0;
        const bool hole = d <= 2.0;
        p[0] = ring ? 0xf5 : 0x4f;
        p[1] = ring ? 0xf5 : 0x46;
        p[2] = ring ? 0xff : 0xe5;
        p[3] = hole ? 0x00 : 0xff;
      }
    }
    return px;
  }();
  return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                  nullptr, nullptr);
}

std::string random_token() {
  std::array<unsigned char, 24> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex;
  for (auto b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// An address as a log line may show it: without its query or fragment, which can carry a login
// token and salt (the server's cover and stream addresses do).
std::string loggable(const char* uri) {
  if (uri == nullptr) return "(none)";
  std::string_view text(uri);
  return std::string(text.substr(0, text.find_first_of("?#")));
}

// The web view's own menu items that open, copy or save the address of an image, a link, a
// frame or a media element (a cover's address carries the login token) or hand it to another
// program. The page's own menus are not affected.
constexpr WebKitContextMenuAction kAddressActions[] = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (WebKitContextMenuAction refused : kAddressActions) {
      if (action == refused) {
        webkit_context_menu_remove(menu, item);
        break;
      }
    }
  }
  g_list_free(items);
  // Only separators left: no menu at all.
  bool any = false;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    any = any ||
          !webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(at->data));
  }
  return any ? FALSE : TRUE;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

// The page's once-a-second poll steps the queue on at the end of a track. WebKit stretches a
// hidden page's timers (to 2 s and more), which would lengthen the pause between tracks while the
// window is minimised.
void keep_hidden_page_timers(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// Accelerated compositing on Mesa's software rasteriser paints every layer through emulated GL:
// there the page's first frame came about twice as late as without it and the web process held
// about 110 MB more. With a GPU WebKit's default stays, and so it does under the automation
// driver, whose screenshots wait for a compositor frame that a view drawn without compositing
// never produces (WebKitGTK 2.50). A driver that takes no screenshots says so with
// HALVO_AUTOMATION_NO_SCREENSHOTS=1 and gets the drawing a user of this machine gets (scripts,
// clicks and timings work without the compositor).
bool draws_without_compositing(bool automation) {
  const bool screenshots =
      automation && g_strcmp0(g_getenv("HALVO_AUTOMATION_NO_SCREENSHOTS"), "1") != 0;
  return !screenshots &&
         !platform::gpu_rendering_available("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE"));
}

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool own = scheme != nullptr && g_ascii_strcasecmp(scheme, kScheme) == 0 &&
                   host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0 &&
                   g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return own;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  // Always queued, also from the main thread itself: a caller inside a WebKit signal handler
  // must not have the view torn down under it.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(const std::string& envelope) {
  // Read in place, its length known: a reply may be tens of megabytes (all cached albums).
  GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

std::string json_string(const std::string& text) { return util::json_string(text); }

std::string ok_envelope(std::string value_json) {
  // Wrapped where it lies: the writers leave room to spare, so a reply of tens of megabytes (all
  // cached albums) is moved along in its own memory instead of copied into new memory.
  static constexpr std::string_view kHead = R"({"ok":true,"value":)";
  value_json.insert(0, kHead);
  value_json.push_back('}');
  return value_json;
}

std::string error_envelope(const std::string& text) {
  return fmt::format(R"({{"ok":false,"error":{}}})", json_string(text));
}

std::string envelope_for(Result<std::string> result) {
  return result ? ok_envelope(std::move(*result)) : error_envelope(result.error());
}

Host::Host(HostConfig config, std::shared_ptr<app::App> app)
    : config_(std::move(config)),
      app_(std::move(app)),
      token_(random_token()),
      updater_(update::settings_from_environment(), config_.program,
               *update::parse_version(platform::kVersion)) {}

std::string Host::shim_script() const {
  // The page's only way to the core. Replies come as an envelope so that a failing command
  // rejects with its error text unchanged (WebKit would wrap a rejection in an Error).
  static constexpr const char* kShim = R"JS((() => {
  const token = %TOKEN%;
  // Bound now, before any script of the page runs: a page script that later wraps or replaces
  // the handler's postMessage never sees a message, and so never the token.
  const handler = window.webkit.messageHandlers.%HANDLER%;
  const post = handler.postMessage.bind(handler);
  const handlers = new Map();
  let nextId = 1;
  async function invoke(cmd, args) {
    const text = await post({ token, cmd: String(cmd), args: JSON.stringify(args ?? {}) });
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  async function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    let listening = true;
    return async () => {
      if (!listening) return;
      listening = false;
      handlers.delete(id);
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }
  function emit(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const entry of [...handlers.values()]) {
      if (entry.event !== event) continue;
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__HALVO__', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
  std::string script = kShim;
  const auto put = [&](std::string_view key, const std::string& value) {
    script.replace(script.find(key), key.size(), value);
  };
  put("%TOKEN%", json_string(token_));
  put("%HANDLER%", kMessageHandler);
  return script;
}

bool Host::create_window() {
  create_web_context();
  WebKitUserContentManager* bridge = create_page_bridge();
  if (bridge == nullptr) return false;
  create_web_view(bridge);
  create_main_window();
  app_->set_event_sink([this](const std::string& event, const std::string& payload) {
    run_on_main([this, event, payload] { emit_to_page(event, payload); });
  });

  logger()->debug("window built {} ms after start",
                  (g_get_monotonic_time() - config_.started_us) / 1000);
  webkit_web_view_load_uri(view_, kStartPage);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return true;
}

void Host::bring_to_front() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void Host::create_web_context() {
  const auto web_data = config_.data_dir / "webview";
  const auto web_cache = config_.cache_dir / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // Every file of the page is embedded, so nothing is worth caching; and a cached cover would
  // put its address, which carries the login token, on the disk.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page loads its module script from our own scheme, which needs the scheme to count as
  // secure and CORS-enabled.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context_, kScheme, &Host::on_scheme_request, this,
                                         nullptr);

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Host::on_automation_started),
                     this);
  }
}

WebKitUserContentManager* Host::create_page_bridge() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string shim = shim_script();
  const gchar* allow[] = {"halvo://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content,
                   fmt::format("script-message-with-reply-received::{}", kMessageHandler).c_str(),
                   G_CALLBACK(&Host::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, nullptr)) {
    logger()->error("could not register the page's message handler");
    g_object_unref(content);
    return nullptr;
  }
  return content;
}

void Host::create_web_view(WebKitUserContentManager* bridge) {
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", bridge,
                   "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(bridge);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  keep_hidden_page_timers(settings);
  if (draws_without_compositing(config_.automation)) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    logger()->info("no usable GPU: the page is drawn without accelerated compositing");
  }

  const std::pair<const char*, GCallback> signals[] = {
      {"decide-policy", G_CALLBACK(&Host::on_decide_policy)},
      {"context-menu", G_CALLBACK(&on_context_menu)},
      {"load-changed", G_CALLBACK(&Host::on_load_changed)},
      {"web-process-terminated", G_CALLBACK(&Host::on_web_process_terminated)},
  };
  for (const auto& [name, callback] : signals) g_signal_connect(view_, name, callback, this);
  if (config_.automation) {
    // The driver ends its session by closing the view; the program ends with it.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self_ptr) {
                       auto* self = static_cast<Host*>(self_ptr);
                       run_on_main([self] {
                         if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
                       });
                     }),
                     this);
  }
}

void Host::create_main_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(platform::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
  GdkGeometry geometry{};
  geometry.min_width = 900;
  geometry.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  gtk_widget_set_name(window_, "main");
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self_ptr) {
                     auto* self = static_cast<Host*>(self_ptr);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

bool Host::showing_own_origin() const {
  return view_ != nullptr && is_own_origin(webkit_web_view_get_uri(view_));
}

void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = platform::serve_asset(self->config_.assets, path != nullptr ? path : "");
  if (!asset) {
    logger()->error("{}", asset.error());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(platform::kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Host::on_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* raw_reply, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(value));
  std::optional<std::string> cmd, args, token;
  if (jsc_value_is_object(value)) {
    cmd = string_property(value, "cmd");
    args = string_property(value, "args");
    token = string_property(value, "token");
  }
  if (!cmd || !args) {
    reply->answer(error_envelope("Malformed command message"));
    return TRUE;
  }
  // Only our own top-level page holds the token; the view must still show our origin.
  if (!token || *token != self->token_ || !self->showing_own_origin()) {
    logger()->warn("refused command {} from foreign content", *cmd);
    reply->answer(error_envelope(platform::not_allowed_by_acl(*cmd)));
    return TRUE;
  }
  if (platform::is_plugin_command(*cmd)) {
    self->run_plugin(*cmd, *args, std::move(reply));
    return TRUE;
  }
  // The core runs the handler on a worker thread and answers there; the answer is carried
  // back to the main thread, which alone may touch the reply.
  PendingReply* pending = reply.release();
  self->app_->invoke(*cmd, std::move(*args), [pending](Result<std::string> result) {
    run_on_main([pending, envelope = envelope_for(std::move(result))] {
      std::unique_ptr<PendingReply> owned(pending);
      owned->answer(envelope);
    });
  });
  return TRUE;
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else may replace the page (a dropped file, a link, a script). A link the user
  // followed to another site opens in the desktop's handler instead; no second window opens.
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (uri != nullptr && link && webkit_navigation_action_is_user_gesture(action) &&
      platform::may_open_externally(uri)) {
    self->open_externally(uri, Answer());
  } else {
    logger()->warn("refused navigation to {}", loggable(uri));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Host::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  // A new document starts with no subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->listeners_.clear();
    logger()->debug("page committed {} ms after start",
                    (g_get_monotonic_time() - self->config_.started_us) / 1000);
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    logger()->info("page loaded {} ms after start",
                   (g_get_monotonic_time() - self->config_.started_us) / 1000);
  }
}

void Host::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  // WebKit leaves the view with its last frame and nothing behind it. The core lives on (the
  // playing track, the queue, the sign-in); a new page signs in again from its stored settings
  // and takes up the player's state from its poll.
  logger()->error("the page's web process {}; loading the page again", termination_reason(reason));
  run_on_main([self] {
    if (self->view_ != nullptr) webkit_web_view_load_uri(self->view_, kStartPage);
  });
}

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(platform::kPackageName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return WEBKIT_WEB_VIEW(view);
                   }),
                   self->view_);
}

void Host::emit_to_page(const std::string& event, const std::string& payload) {
  if (view_ == nullptr || !showing_own_origin()) return;
  bool wanted = false;
  for (const auto& [id, name] : listeners_) wanted = wanted || name == event;
  if (!wanted) return;
  // Both go in as JSON string literals: the payload is data the page parses, never code.
  const auto script = fmt::format("window.__HALVO__&&window.__HALVO__.__emit({},{})",
                                  json_string(event), json_string(payload));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace halvo::host
