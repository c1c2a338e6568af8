#include "cache/checkpoint.h"

#include "util/log.h"

namespace halvo::cache::detail {

namespace {
std::shared_ptr<spdlog::logger> logger() {
  static const auto logger = log::get("halvo_lib::cache");
  return logger;
}
}  // namespace

Checkpointer::Checkpointer(sqlite3* writer, int background_frames, int inline_frames)
    : writer_(writer),
      file_(sqlite3_db_filename(writer, "main") ? sqlite3_db_filename(writer, "main") : ""),
      background_frames_(background_frames),
      inline_frames_(inline_frames) {
  sqlite3_wal_hook(writer_, &Checkpointer::on_commit, this);
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_hook(writer_, nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int Checkpointer::fold() {
  std::unique_lock lock(mutex_);
  // Held to the end, so that the thread starts no copy of its own meanwhile.
  copied_cv_.wait(lock, [this] { return !copying_; });
  return sqlite3_wal_checkpoint_v2(writer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

int Checkpointer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool Checkpointer::idle() const {
  std::lock_guard lock(mutex_);
  return !wanted_ && !copying_;
}

int Checkpointer::on_commit(void* self_ptr, sqlite3* db, const char* schema, int frames) {
  auto* self = static_cast<Checkpointer*>(self_ptr);
  bool inline_copy = frames >= self->inline_frames_;
  if (!inline_copy && frames >= self->background_frames_) {
    std::lock_guard lock(self->mutex_);
    // An in-memory or temporary database has no file another connection could open.
    inline_copy = self->failed_ || self->file_.empty();
  }
  if (inline_copy) {
    // What SQLite's automatic checkpoint does; a reader in the way only leaves the log longer.
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= self->background_frames_) {
    self->wake();
  }
  return SQLITE_OK;
}

void Checkpointer::wake() {
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
  }
  wanted_cv_.notify_all();
}

void Checkpointer::run() {
  sqlite3* own = nullptr;
  // A connection takes up the log only once it has read the file: until then it would answer
  // every checkpoint as though the file kept no log.
  if (sqlite3_open_v2(file_.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(own, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    logger()->warn("the log copier could not open the library: {}",
                   own ? sqlite3_errmsg(own) : "out of memory");
    sqlite3_close_v2(own);
    std::lock_guard lock(mutex_);
    failed_ = true;
    return;
  }
  std::unique_lock lock(mutex_);
  while (true) {
    wanted_cv_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) break;
    wanted_ = false;
    copying_ = true;
    lock.unlock();
    const int rc =
        sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      logger()->warn("copying the log into the library failed: {}", sqlite3_errmsg(own));
    }
    lock.lock();
    copying_ = false;
    ++completed_;
    copied_cv_.notify_all();
  }
  lock.unlock();
  sqlite3_close_v2(own);
}

}  // namespace halvo::cache::detail
