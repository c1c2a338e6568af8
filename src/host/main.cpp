// The program: the core, then the window on the main thread until it closes.

#include <gtk/gtk.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "host/embedded_assets.h"
#include "host/host.h"
#include "host/instance.h"
#include "util/data_dir.h"
#include "util/file_mask.h"
#include "util/instance_lock.h"
#include "util/log.h"

namespace {

constexpr int kFatalExit = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The file this process was started from. Asked for at start: once an update has renamed a new
// file over it, the process's own image is the old, deleted file.
std::filesystem::path program_file() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// Starts the program again with the arguments it was given, from its file on disk so that an
// installed update is what runs; the running image only when that file is gone.
[[noreturn]] void restart(const std::filesystem::path& program,
                          const std::vector<std::string>& original_args) {
  std::vector<char*> args;
  for (const auto& a : original_args) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  // The new image takes the mask it starts with as the user's own.
  halvo::util::give_back_user_creation_mask();
  if (!program.empty()) execv(program.c_str(), args.data());
  const int first_error = errno;
  execv("/proc/self/exe", args.data());
  std::fprintf(stderr, "restart failed: %s: %s\n", program.c_str(), std::strerror(first_error));
  std::fflush(nullptr);
  std::_Exit(1);
}

std::filesystem::path folder_under(const char* base) {
  return base != nullptr && *base != '\0' ? std::filesystem::path(base) / "halvo"
                                          : std::filesystem::current_path() / "halvo";
}

// The window's configuration is assembled on a thread of its own with an 8 MiB stack; the main
// thread waits for it.
bool build_config(halvo::host::HostConfig& config) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* out) -> void* {
        auto& cfg = *static_cast<halvo::host::HostConfig*>(out);
        cfg.assets = halvo::host::embedded_assets();
        return nullptr;
      },
      &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// Another start on the same data folder would write the same library beside this one, each
// failing the other's writes while it holds the file. The first start holds the folder's lock for
// its whole life; a later one asks it to show its window and ends.
enum class FolderClaim { Ours, Unlocked, Elsewhere };

FolderClaim claim_data_folder(const std::filesystem::path& data_dir,
                              std::optional<halvo::util::InstanceLock>& lock) {
  auto log = halvo::log::get("halvo_lib::host");
  if (auto parent = halvo::util::create_folders_as_user(data_dir.parent_path()); !parent) {
    log->warn("no data folder: {}", parent.error());
  }
  ::mkdir(data_dir.c_str(), 0700);
  lock.emplace(halvo::util::InstanceLock::take(data_dir));
  switch (lock->outcome()) {
    case halvo::util::InstanceLock::Outcome::Taken:
      return FolderClaim::Ours;
    case halvo::util::InstanceLock::Outcome::Held:
      return FolderClaim::Elsewhere;
    case halvo::util::InstanceLock::Outcome::Failed:
      // A folder that cannot hold the lock cannot hold the library either; sign-in says why.
      log->warn("no lock on the data folder: {}", lock->error());
      return FolderClaim::Unlocked;
  }
  return FolderClaim::Unlocked;
}

void make_private(const std::filesystem::path& folder) {
  if (auto made = halvo::util::make_private_dir(folder); !made) {
    halvo::log::get("halvo_lib::host")
        ->warn("{} stays open to other users: {}", folder.string(), made.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t started_us = g_get_monotonic_time();
  const std::vector<std::string> original_args(argv, argv + argc);
  // Everything the program and its web processes write is the user's own: files owner-only.
  // What it makes or starts for the user outside its folders follows the user's own mask.
  halvo::util::keep_files_owner_only();
  halvo::log::init();
  auto log = halvo::log::get("halvo_lib::host");

  const auto data_dir = halvo::util::resolve_data_dir();
  std::optional<halvo::util::InstanceLock> folder_lock;
  const FolderClaim claim = claim_data_folder(data_dir, folder_lock);
  if (claim == FolderClaim::Elsewhere) {
    auto shown = halvo::host::ask_running_program_to_show(data_dir);
    if (shown) {
      std::fprintf(stderr, "Halvo is already running on %s; its window was brought to the front.\n",
                   data_dir.c_str());
      return 0;
    }
    std::fprintf(stderr,
                 "Halvo is already running on %s; its window could not be brought to the "
                 "front: %s\n",
                 data_dir.c_str(), shown.error().c_str());
    return 1;
  }
  make_private(data_dir);
  const auto cache_dir = folder_under(g_get_user_cache_dir());
  make_private(cache_dir);
  if (sodium_init() < 0) {
    std::fputs("failed to run application: libsodium could not start\n", stderr);
    return kFatalExit;
  }

  halvo::host::HostConfig config;
  config.started_us = started_us;
  config.data_dir = data_dir;
  config.cache_dir = cache_dir;
  config.program = program_file();
  const auto program = config.program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) config.automation = true;
  }
  if (!build_config(config)) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return kFatalExit;
  }

  auto app = halvo::app::start_app();
  log->debug("core started {} ms after start", (g_get_monotonic_time() - started_us) / 1000);

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("failed to run application: cannot open the display\n", stderr);
    return kFatalExit;
  }
  log->debug("display open {} ms after start", (g_get_monotonic_time() - started_us) / 1000);
  g_set_prgname("halvo");
  g_set_application_name("Halvo");

  // Lives for the whole process: worker threads may still hand answers to it.
  auto* host = new halvo::host::Host(std::move(config), app);
  if (!host->create_window()) {
    std::fputs("Failed to setup app: the web view could not be created\n", stderr);
    return kFatalExit;
  }
  std::unique_ptr<halvo::host::ShowRequests> show_requests;
  if (claim == FolderClaim::Ours) {
    show_requests = halvo::host::ShowRequests::listen(data_dir, [host] { host->bring_to_front(); });
  }
  gtk_main();
  app->close_library();

  if (host->restart_requested()) {
    log->info("restarting {}", program.string());
    restart(program, original_args);
  }
  // The process ends with the window. Command tasks, downloads and the sync may still run on
  // their threads, so no static object is destroyed under them; the library was closed above,
  // with every completed write in its file.
  std::fflush(nullptr);
  std::_Exit(0);
}
