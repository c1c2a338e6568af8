#include "util/file_mask.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace halvo::util {

namespace fs = std::filesystem;

namespace {

// Read during static initialisation, before main() or any thread of the program can change it.
const mode_t started_with = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

mode_t user_creation_mask() { return started_with; }

void keep_files_owner_only() { ::umask(077); }

void give_back_user_creation_mask() { ::umask(started_with); }

Status create_folders_as_user(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(at.string() + ": not a folder");
      break;
    }
    if (errno != ENOENT) return fail(at.string() + ": " + errno_text(errno));
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  const mode_t rights = 0777 & ~started_with;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), rights) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs as it is
      return fail(it->string() + ": " + errno_text(errno));
    }
    // The process's own mask took away what the user's gives; only rights are added back, so a
    // set-group-id bit taken from the parent stays.
    struct stat made {};
    if (::stat(it->c_str(), &made) == 0 && (made.st_mode & rights) != rights) {
      ::chmod(it->c_str(), (made.st_mode & 07777) | rights);
    }
  }
  return {};
}

}  // namespace halvo::util
