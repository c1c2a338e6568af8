#include "util/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace halvo::util {

namespace fs = std::filesystem;

namespace {

constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;

// Takes group and other rights off everything below `folder`, then off `folder` itself. Symbolic
// links are neither followed nor changed. Entries that vanish meanwhile are no failure.
Status close_tree(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto st = close_tree(it->path()); !st) return st;
    } else if ((status.permissions() & kOthers) != fs::perms::none) {
      fs::permissions(it->path(), kOthers, fs::perm_options::remove | fs::perm_options::nofollow,
                      ec);
      if (ec == std::errc::no_such_file_or_directory) ec.clear();
      if (ec) break;
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(folder.string() + ": " + ec.message());
  }
  ec.clear();
  fs::permissions(folder, kOthers, fs::perm_options::remove, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());
  return {};
}

}  // namespace

fs::path resolve_data_dir() {
  fs::path base;
  // A relative $XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / "halvo";
}

Status make_private_dir(const fs::path& folder) {
  std::error_code ec;
  const auto before = fs::status(folder, ec);
  if (fs::exists(before)) {
    if (!fs::is_directory(before)) return fail(folder.string() + ": not a folder");
    if ((before.permissions() & kOthers) == fs::perms::none) return {};
    return close_tree(folder);
  }
  // Made closed from the start: the parents as the process's file mode mask says, the folder
  // itself with owner rights only.
  if (const auto parent = folder.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(std::error_code(errno, std::generic_category()).message());
  }
  return close_tree(folder);
}

}  // namespace halvo::util
