#include "cache/covers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/atomic_file.h"
#include "util/data_dir.h"
#include "util/log.h"
#include "util/read_to_end.h"

namespace halvo::cache {
namespace {

bool replaced_in_name(char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Temporary names hold no "_", so they never take the name of a cover.
constexpr std::string_view kTempPrefix = ".cover-";

// Bytes each covers folder holds, as this process last counted them and has added to since;
// counted again by a scan when a folder is first written or its count passes the budget.
class FolderTotals {
 public:
  // Adds `written` bytes (in place of `replaced`) to the folder's count and trims the folder
  // when the count passes `budget`.
  void wrote(const std::filesystem::path& folder, uint64_t written, uint64_t replaced,
             uint64_t budget) {
    std::lock_guard lock(mutex_);
    auto known = totals_.find(folder);
    if (known == totals_.end()) {
      known = totals_.emplace(folder, trim(folder, UINT64_MAX)).first;
    } else {
      known->second = known->second - std::min(known->second, replaced) + written;
    }
    if (known->second > budget) known->second = trim(folder, budget / 4 * 3);
  }

 private:
  struct CoverFile {
    std::filesystem::path path;
    std::filesystem::file_time_type used;
    uint64_t bytes;
  };

  // Removes the covers used longest ago until the rest hold at most `keep` bytes; answers what
  // the rest hold.
  static uint64_t trim(const std::filesystem::path& folder, uint64_t keep) {
    std::vector<CoverFile> files;
    uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().starts_with(kTempPrefix)) continue;
      std::error_code stat_error;
      if (!it->is_regular_file(stat_error)) continue;
      CoverFile file{it->path(), it->last_write_time(stat_error), it->file_size(stat_error)};
      if (stat_error) continue;
      total += file.bytes;
      files.push_back(std::move(file));
    }
    if (total <= keep) return total;
    std::sort(files.begin(), files.end(), [](const CoverFile& a, const CoverFile& b) {
      return a.used != b.used ? a.used < b.used : a.path < b.path;
    });
    for (const CoverFile& file : files) {
      if (total <= keep) break;
      std::error_code remove_error;
      if (std::filesystem::remove(file.path, remove_error)) total -= file.bytes;
    }
    return total;
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, uint64_t> totals_;
};

FolderTotals& folder_totals() {
  static FolderTotals totals;
  return totals;
}

// Whether the cover's folder is a link. A `covers` that is one leads out of the data folder, to
// files that are not the program's to read, keep or trim: no cover is read or kept through it.
bool folder_leads_out(const std::filesystem::path& cover) {
  struct stat info {};
  return ::lstat(cover.parent_path().c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The file's bytes; nothing when there is no such file; "Read cache error: {}" when it cannot be
// read. The read counts as a use of the cover.
Result<std::optional<std::string>> read_cover_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(fmt::format("Read cache error: {}", errno_text(errno)));
  }
  // Renewed as the cover's last use; a folder that cannot be written still answers.
  const struct timespec used[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, used);
  auto bytes = util::read_to_end(fd);
  ::close(fd);
  if (!bytes) return fail(fmt::format("Read cache error: {}", bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::string cover_file_name(std::string_view key, int32_t size) {
  std::string name;
  name.reserve(key.size() + 12);
  for (char c : key) name.push_back(replaced_in_name(c) ? '_' : c);
  name += fmt::format("_{}", size);
  return name;
}

std::filesystem::path cover_cache_path(const std::filesystem::path& app_dir, std::string_view key,
                                       int32_t size) {
  return app_dir / kCoversFolder / cover_file_name(key, size);
}

std::optional<std::filesystem::path> find_cached_cover(const std::filesystem::path& app_dir,
                                                       std::string_view key, int32_t size) {
  auto path = cover_cache_path(app_dir, key, size);
  struct stat info {};
  if (folder_leads_out(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return path;
}

Result<std::string> read_cached_cover(const std::filesystem::path& path) {
  auto bytes = read_cover_file(path);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return fail(fmt::format("Read cache error: {}", errno_text(ENOENT)));
  return std::move(**bytes);
}

Result<std::optional<std::string>> load_cached_cover(const std::filesystem::path& app_dir,
                                                     std::string_view key, int32_t size,
                                                     uint64_t max_bytes) {
  const auto path = cover_cache_path(app_dir, key, size);
  struct stat info {};
  if (folder_leads_out(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  // A link is not followed out of the folder, and a file larger than any cover is not read: both
  // go, and the cover is fetched again.
  if (S_ISLNK(info.st_mode) || static_cast<uint64_t>(info.st_size) > max_bytes) {
    drop_cached_cover(path);
    return std::nullopt;
  }
  return read_cover_file(path);
}

Status store_cached_cover(const std::filesystem::path& app_dir, std::string_view key, int32_t size,
                          std::string_view bytes, uint64_t budget) {
  const auto path = cover_cache_path(app_dir, key, size);
  if (folder_leads_out(path)) {
    return fail(fmt::format("Write cover art error: {} is a link out of the data folder",
                            path.parent_path().string()));
  }
  std::error_code error;
  const uint64_t replaced =
      std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  util::AtomicWriteOptions options;
  options.temp_prefix = std::string(kTempPrefix);
  auto written = util::write_file_atomically(path, bytes, options);
  if (!written) return fail(fmt::format("Write cover art error: {}", written.error().message));
  folder_totals().wrote(path.parent_path(), bytes.size(), error ? 0 : replaced, budget);
  return {};
}

Status make_covers_folder(const std::filesystem::path& app_dir) {
  const auto folder = app_dir / kCoversFolder;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    log::get("halvo_lib::cache")
        ->warn("{} is a link out of the data folder; covers are not kept on disk", folder.string());
    return {};
  }
  return util::make_private_dir(folder);
}

void drop_cached_cover(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace halvo::cache
