#pragma once

// The desktop window: one GTK window "main" with one WebKit view showing the embedded page at
// halvo://localhost, the bridge that carries the page's commands to the core and the core's
// events to the page, and the plugin commands the page may call.
//
// Threads: every GTK and WebKit call happens on the main thread. Command handlers never run
// there; their answers come back from worker threads through `run_on_main`.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "app/app.h"
#include "platform/asset_table.h"
#include "state/runtime.h"
#include "update/updater.h"

namespace halvo::host {

inline constexpr const char* kScheme = "halvo";
inline constexpr const char* kOrigin = "halvo://localhost";
inline constexpr const char* kStartPage = "halvo://localhost/index.html";
inline constexpr const char* kMessageHandler = "halvo";

// Queues `fn` on the main loop; safe from any thread.
void run_on_main(std::function<void()> fn);

// What start-up assembles before the window exists.
struct HostConfig {
  std::span<const platform::EmbeddedAsset> assets;
  std::filesystem::path data_dir;   // $XDG_DATA_HOME/halvo
  std::filesystem::path cache_dir;  // $XDG_CACHE_HOME/halvo
  std::filesystem::path program;    // the program file this process was started from
  bool automation = false;
  std::int64_t started_us = 0;  // g_get_monotonic_time() when main() began
};

// The page's promise for one message: answered exactly once on the main thread with the
// envelope text {"ok":true,"value":...} or {"ok":false,"error":"..."}, which the page's shim
// turns into resolve or reject.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& envelope);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A JSON string literal for `text` (invalid UTF-8 replaced).
std::string json_string(const std::string& text);
std::string ok_envelope(std::string value_json);
std::string error_envelope(const std::string& text);
std::string envelope_for(Result<std::string> result);

class Answer;
class PluginTable;

class Host {
 public:
  Host(HostConfig config, std::shared_ptr<app::App> app);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Creates the window and loads the page; false when the web view cannot be set up.
  bool create_window();
  bool restart_requested() const { return restart_requested_; }
  // Raises the window and gives it the focus, as another start of the program asks.
  void bring_to_front();

  // Whether the view currently shows our own page.
  bool showing_own_origin() const;

  // The window's own commands (plugins.cpp). Called on the main thread; a row that blocks runs
  // on a worker.
  void run_plugin(const std::string& command, const std::string& args,
                  std::unique_ptr<PendingReply> reply);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);

  static const PluginTable& plugin_table();

  // The steps of create_window().
  void create_web_context();
  // The shim script and the message handler the page's commands reach the host through; null
  // when WebKit refuses the handler.
  WebKitUserContentManager* create_page_bridge();
  void create_web_view(WebKitUserContentManager* bridge);  // takes the bridge
  void create_main_window();

  std::string shim_script() const;
  void emit_to_page(const std::string& event, const std::string& payload);
  void open_externally(const std::string& url, Answer answer);
  void request_restart();

  HostConfig config_;
  std::shared_ptr<app::App> app_;
  std::string token_;  // proves a message comes from the shim in our own top-level page
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::int64_t, std::string> listeners_;  // handler id -> event name
  bool restart_requested_ = false;
  update::Updater updater_;
  // Blocking plugin work (the credential store, the updater); declared last, so it is shut down,
  // waiting for every task, before anything such a task uses goes away.
  state::Runtime plugin_tasks_;
};

}  // namespace halvo::host
