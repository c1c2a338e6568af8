#include "util/data_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "util/file_mask.h"

namespace halvo::util {

namespace fs = std::filesystem;

namespace {

constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;

// Takes group and other rights off everything below `folder`, then off `folder` itself. Symbolic
// links are neither followed nor changed. Entries that vanish meanwhile are no failure; one that
// cannot be changed (another user's file, a folder that cannot be read) is noted in `failures`
// and the pass goes on: the folders above it are closed all the same, and with them the entry.
void close_tree(const fs::path& folder, std::vector<std::string>& failures) {
  const auto note = [&failures](const fs::path& at, const std::error_code& ec) {
    if (ec != std::errc::no_such_file_or_directory)
      failures.push_back(at.string() + ": " + ec.message());
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec) {
      note(it->path(), entry_ec);
    } else if (fs::is_symlink(status)) {
      continue;
    } else if (fs::is_directory(status)) {
      close_tree(it->path(), failures);
    } else if ((status.permissions() & kOthers) != fs::perms::none) {
      fs::permissions(it->path(), kOthers, fs::perm_options::remove | fs::perm_options::nofollow,
                      entry_ec);
      if (entry_ec) note(it->path(), entry_ec);
    }
  }
  if (ec) note(folder, ec);
  ec.clear();
  fs::permissions(folder, kOthers, fs::perm_options::remove, ec);
  if (ec) note(folder, ec);
}

Status close_folder(const fs::path& folder) {
  std::vector<std::string> failures;
  close_tree(folder, failures);
  if (failures.empty()) return {};
  std::string text = failures.front();
  if (failures.size() > 1) text += fmt::format(" (and {} more)", failures.size() - 1);
  return fail(std::move(text));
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
    return close_folder(folder);
  }
  // Made closed from the start: the folder itself with owner rights only, its missing parents
  // (folders of the user's, not the program's) as the user's mask gives.
  if (const auto parent = folder.parent_path(); !parent.empty()) {
    if (auto made = create_folders_as_user(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  return close_folder(folder);
}

}  // namespace halvo::util
