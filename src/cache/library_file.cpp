#include "cache/library_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "cache/sqlite.h"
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

// Whether the file is known to be damaged: it is not a database, or SQLite's quick check of its
// pages and records reports a fault. A file that cannot be checked for another reason (locked, a
// read-only folder, a full disk) is not judged; the open that follows reports that.
std::optional<std::string> damage_of(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) return is_damage(rc) ? std::optional(sql::message(raw)) : std::nullopt;
  sqlite3_busy_timeout(raw, kCheckBusyTimeoutMs);
  sqlite3_stmt* stmt = nullptr;
  int step = sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &stmt, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
  if (step != SQLITE_OK) {
    return is_damage(sqlite3_extended_errcode(raw)) ? std::optional(sql::message(raw))
                                                    : std::nullopt;
  }
  step = sqlite3_step(stmt);
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string first = text ? text : "";
    if (first == "ok") return std::nullopt;
    return first;
  }
  if (step == SQLITE_DONE) return std::nullopt;
  return is_damage(sqlite3_extended_errcode(raw)) ? std::optional(sql::message(raw)) : std::nullopt;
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

}  // namespace

Result<OpenedLibrary> open_library(const fs::path& data_dir) {
  auto log = log::get("halvo_lib::cache");
  const fs::path file = data_dir / kFileName;
  OpenedLibrary opened;
  std::error_code ec;
  // Sign-ins that overlap judge and move the file one at a time: the second finds the new one.
  static std::mutex judging;
  std::unique_lock judge(judging);
  if (fs::file_size(file, ec) > 0 && !ec) {
    if (auto damage = damage_of(file)) {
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
    return fail(cache.error());
  }
  opened.cache = std::move(*cache);
  return opened;
}

}  // namespace halvo::cache
