/*
 * Stores a list of plays as a JSON array beside the library file and reads it back. Reader and
 * writer derive the path through the same function, and an absent file stands for an empty list in
 * both directions. A write replaces the whole list, so adding a play means reading, appending and
 * writing everything back. No lock is held across those steps, so overlapping callers must take
 * turns themselves.
 */
#include "cache/kept_plays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/atomic_file.h"
#include "util/json_parse.h"
#include "util/json_writer.h"
#include "util/read_to_end.h"
#include "util/utc_time.h"

namespace halvo::cache {

namespace {

constexpr const char* kSuffix = ".kept-plays.json";
constexpr const char* kTempPrefix = ".kept-plays-";
// Far beyond what the bounded list (under a megabyte) writes.
constexpr off_t kMaxFileBytes = 16 << 20;

// Sets `missing` only when the open fails, so the caller must start it as false.
Result<std::string> read_small_file(const std::filesystem::path& path, bool& missing) {
  // A link is not followed: the file is the program's own, made by a rename in its folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return fail(std::generic_category().message(errno));
  }
  struct stat info {};
  // Judged on the open descriptor, so the file checked is the one read even if the path is renamed
  // over meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
    ::close(fd);
    return fail("not a kept-plays file");
  }
  auto bytes = util::read_to_end(fd);
  ::close(fd);
  return bytes;
}

}  // namespace

std::filesystem::path kept_plays_file(const std::filesystem::path& library_file) {
  std::filesystem::path file = library_file;
  // Drops only the last extension: library.db becomes library, then library.kept-plays.json.
  file.replace_extension();
  file += kSuffix;
  return file;
}

Result<std::vector<KeptPlay>> read_kept_plays(const std::filesystem::path& library_file) {
  bool missing = false;
  auto bytes = read_small_file(kept_plays_file(library_file), missing);
  if (!bytes) {
    if (missing) return std::vector<KeptPlay>{};
    return fail("Kept plays read error: " + bytes.error());
  }
  auto parsed = util::parse_json(*bytes);
  if (!parsed || !parsed->is_array()) return fail("Kept plays read error: not a list of plays");
  std::vector<KeptPlay> plays;
  for (const auto& entry : *parsed) {
    // A skipped entry is lost for good once the caller writes the returned list back.
    if (!entry.is_object()) continue;
    const auto id = entry.find("trackId");
    const auto played_at = entry.find("playedAt");
    if (id == entry.end() || !id->is_string() || played_at == entry.end() ||
        !played_at->is_string()) {
      continue;
    }
    auto at = util::parse_utc_time_text(played_at->get<std::string>());
    if (!at) continue;
    plays.push_back({id->get<std::string>(), *at});
  }
  return plays;
}

Status write_kept_plays(const std::filesystem::path& library_file,
                        const std::vector<KeptPlay>& plays) {
  const auto file = kept_plays_file(library_file);
  if (plays.empty()) {
    std::error_code error;
    // Removing an absent file sets no error, so clearing twice succeeds.
    std::filesystem::remove(file, error);
    if (error) return fail("Kept plays write error: " + error.message());
    return {};
  }
  std::string out = "[";
  for (const auto& play : plays) {
    // The opening bracket alone is size 1, so the first entry gets no comma.
    if (out.size() > 1) out += ",\n";
    util::JsonObject(out)
        .field("trackId", play.track_id)
        .field("playedAt", util::utc_time_text(play.at))
        .end();
  }
  out += "]\n";
  util::AtomicWriteOptions options;
  options.temp_prefix = kTempPrefix;
  auto written = util::write_file_atomically(file, out, options);
  if (!written) return fail("Kept plays write error: " + written.error().describe());
  return {};
}

}  // namespace halvo::cache
