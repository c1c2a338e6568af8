#pragma once

// Another start of the program on the same data folder asks the running one to bring its window
// to the front, over a local socket in that folder (which only its owner can reach), however
// long the folder's path is.

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "util/result.h"

namespace halvo::host {

// Asks the program that runs on `data_dir` to show its window; succeeds once it has answered that
// it did, else says why not. Blocks for at most a few seconds; called before any main loop runs.
Status ask_running_program_to_show(const std::filesystem::path& data_dir);

// Answers those requests: `show` runs on the main thread for each. The caller must hold the
// folder's one-program lock, since a socket left by an earlier run is replaced.
class ShowRequests {
 public:
  // Null, with the reason logged, when the socket cannot be made.
  static std::unique_ptr<ShowRequests> listen(const std::filesystem::path& data_dir,
                                              std::function<void()> show);
  ~ShowRequests();
  ShowRequests(const ShowRequests&) = delete;
  ShowRequests& operator=(const ShowRequests&) = delete;

 private:
  ShowRequests(GSocketService* service, std::function<void()> show)
      : service_(service), show_(std::move(show)) {}
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection,
                              GObject* source, gpointer self);

  GSocketService* service_;
  std::function<void()> show_;
};

}  // namespace halvo::host
