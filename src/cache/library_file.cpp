#include "cache/library_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "cache/sqlite.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace halvo::cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "library.db";
// SQLite keeps these beside the database in write-ahead-log mode.
constexpr const char* kCompanions[] = {"-wal", "-shm"};
constexpr int kCheckBusyTimeoutMs = 5000;

bool is_damage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// How much of the file a check reads: all of it (SQLite's quick check of every page and record),
// or its header and schema alone, which is all a sign-in reads of a file it can trust
// (`closed_cleanly`); a file that is no database any more is found either way.
enum class Check { Whole, Header };

// Whether the file is known to be damaged: it is not a database, or the check reports a fault. A
// file that cannot be checked for another reason (locked, a read-only folder, a full disk) is not
// judged; the open that follows reports that.
std::optional<std::string> damage_of(const fs::path& file, Check check) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) return is_damage(rc) ? std::optional(sql::message(raw)) : std::nullopt;
  sqlite3_busy_timeout(raw, kCheckBusyTimeoutMs);
  sqlite3_stmt* stmt = nullptr;
  int step = sqlite3_prepare_v2(
      raw, check == Check::Whole ? "PRAGMA quick_check" : "SELECT count(*) FROM sqlite_schema", -1,
      &stmt, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
  if (step != SQLITE_OK) {
    return is_damage(sqlite3_extended_errcode(raw)) ? std::optional(sql::message(raw))
                                                    : std::nullopt;
  }
  step = sqlite3_step(stmt);
  if (step == SQLITE_ROW) {
    if (check == Check::Header) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string first = text ? text : "";
    if (first == "ok") return std::nullopt;
    return first;
  }
  if (step == SQLITE_DONE) return std::nullopt;
  return is_damage(sqlite3_extended_errcode(raw)) ? std::optional(sql::message(raw)) : std::nullopt;
}

// A library file closed by the program, as the last connection to it, is noted beside it: its
// identity, its size and a modification time the program set itself at the close. Any later
// write to the file, by whatever program, sets that time anew (to the time of the write, which is
// never the one chosen), so a note that still matches says that nobody has written the file since
// it was closed whole. Only such a file is trusted without reading it whole.
constexpr const char* kClosedNote = "-closed";
constexpr const char* kClosedNoteHeader = "halvo library closed";

fs::path closed_note_of(const fs::path& file) { return file.string() + kClosedNote; }

std::string closed_note_text(const struct stat& info) {
  return fmt::format("{}\n{} {} {} {} {}\n", kClosedNoteHeader, info.st_dev, info.st_ino,
                     info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// Whether the file is as the program closed it, read from its note, which is removed: from now on
// the file is open, and a run that ends without closing it leaves no note to trust.
bool closed_cleanly(const fs::path& file) {
  const fs::path note = closed_note_of(file);
  std::string text;
  {
    std::ifstream in(note, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove(note, ec);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A log left beside the file holds writes that are not in it yet.
  struct stat log {};
  if (::stat((file.string() + "-wal").c_str(), &log) == 0 && log.st_size > 0) return false;
  return text == closed_note_text(info);
}

// Notes the file as closed whole (see `closed_cleanly`), when its log is gone: it was the last
// connection, and the close folded every write into the file. The time set is now to the
// nanosecond; a file system that keeps coarser times cannot tell a later write from the close, and
// gets no note.
void note_closed(const fs::path& file) {
  struct stat log {};
  if (::lstat((file.string() + "-wal").c_str(), &log) == 0) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_nsec == 0) now.tv_nsec = 1;
  const struct timespec times[2] = {{0, UTIME_OMIT}, now};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) return;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec != now.tv_sec ||
      info.st_mtim.tv_nsec != now.tv_nsec) {
    return;
  }
  (void)util::write_file_atomically(closed_note_of(file), closed_note_text(info), {});
}

// Whether this process has the file open now.
bool open_in_this_process(const struct stat& file) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::stat(it->path().c_str(), &info) == 0 && info.st_dev == file.st_dev &&
        info.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// library.damaged-<local date>-<time>.db, with a number after the time when that name is taken.
fs::path damaged_name(const fs::path& data_dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path name = data_dir / (std::string("library.damaged-") + stamp + ".db");
  for (int n = 2; fs::exists(name) || fs::exists(name.string() + "-wal"); ++n) {
    name = data_dir / (std::string("library.damaged-") + stamp + "-" + std::to_string(n) + ".db");
  }
  return name;
}

Status set_aside(const fs::path& file, const fs::path& to) {
  std::error_code ec;
  fs::rename(file, to, ec);
  if (ec) return fail(ec.message());
  for (const char* suffix : kCompanions) {
    const fs::path from = file.string() + suffix;
    if (fs::exists(from, ec)) fs::rename(from, to.string() + suffix, ec);
  }
  return {};
}

// A new library file, empty (SQLite makes it a database at its first write) and owner-only:
// SQLite's own files take that mode from it. An existing file is left as it is.
void create_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Less free space than this on the folder's disk, after a failed write, is a full disk: SQLite
// reports a write that found no room as "database or disk is full", but one that found none for
// its shared-memory index or its log only as an I/O error.
constexpr unsigned long long kNearlyFullBytes = 1024 * 1024;

bool failed_for_a_full_disk(const std::string& error, const fs::path& data_dir) {
  if (error.find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos ||
      error.find(std::make_error_code(std::errc::no_space_on_device).message()) !=
          std::string::npos) {
    return true;
  }
  struct statvfs fs_stat {};
  if (::statvfs(data_dir.c_str(), &fs_stat) != 0) return false;
  return static_cast<unsigned long long>(fs_stat.f_bavail) * fs_stat.f_frsize < kNearlyFullBytes;
}

// What the file system refuses in `data_dir` that the library needs: the folder itself (SQLite
// makes its log and index beside the library) or one of the library's files. Nothing when every
// one of them may be written.
std::optional<std::string> unwritable(const fs::path& data_dir, const fs::path& file) {
  const auto refused = [](const fs::path& at) -> std::optional<std::string> {
    if (::access(at.c_str(), W_OK) == 0 || errno == ENOENT) return std::nullopt;
    return std::generic_category().message(errno);
  };
  struct stat info {};
  if (::stat(data_dir.c_str(), &info) != 0) {
    if (auto why = refused(data_dir.parent_path())) {
      return "the folder cannot be made (" + *why + ")";
    }
    return std::nullopt;
  }
  if (::access(data_dir.c_str(), W_OK | X_OK) != 0) {
    return "the folder cannot be written (" + std::generic_category().message(errno) + ")";
  }
  for (const fs::path& at :
       {file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")}) {
    if (auto why = refused(at)) return at.filename().string() + " cannot be written (" + *why + ")";
  }
  return std::nullopt;
}

}  // namespace

Result<OpenedLibrary> open_library(const fs::path& data_dir) {
  auto log = log::get("halvo_lib::cache");
  const fs::path file = data_dir / kFileName;
  OpenedLibrary opened;
  std::error_code ec;
  // Sign-ins that overlap judge and move the file one at a time: the second finds the new one.
  static std::mutex judging;
  // Library files this process judged and then opened, by identity: a sign-in again (the page
  // loaded again) on one that it still holds open need not read it whole again.
  static std::map<fs::path, std::pair<dev_t, ino_t>> opened_here;
  std::unique_lock judge(judging);
  struct stat info {};
  const bool held_here = ::stat(file.c_str(), &info) == 0 && opened_here.contains(file) &&
                         opened_here[file] == std::pair(info.st_dev, info.st_ino) &&
                         open_in_this_process(info);
  const bool trusted = closed_cleanly(file) || held_here;
  if (fs::file_size(file, ec) > 0 && !ec) {
    if (auto damage = damage_of(file, trusted ? Check::Header : Check::Whole)) {
      const fs::path to = damaged_name(data_dir);
      if (auto moved = set_aside(file, to); !moved) {
        return fail("The library file is damaged (" + *damage +
                    ") and could not be set aside: " + moved.error());
      }
      log->warn("library file damaged ({}); set aside as {}", *damage, to.string());
      opened.set_aside = to;
    }
  }
  if (fs::is_directory(data_dir, ec)) create_private_file(file);
  judge.unlock();
  auto cache = Cache::open(data_dir);
  if (!cache) {
    if (failed_for_a_full_disk(cache.error(), data_dir)) {
      return fail("The disk is full: Halvo could not write its library in " + data_dir.string() +
                  ".");
    }
    return fail(fmt::format("Halvo could not open its library in {}: {}", data_dir.string(),
                            unwritable(data_dir, file).value_or(cache.error())));
  }
  judge.lock();
  if (::stat(file.c_str(), &info) == 0) opened_here[file] = {info.st_dev, info.st_ino};
  judge.unlock();
  opened.cache = std::move(*cache);
  return opened;
}

void close_library(std::unique_ptr<Cache>& cache) {
  if (!cache) return;
  const fs::path file = cache->file();
  cache.reset();
  if (!file.empty()) note_closed(file);
}

}  // namespace halvo::cache
