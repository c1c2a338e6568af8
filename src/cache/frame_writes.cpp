#include "cache/frame_writes.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace halvo::cache::detail {

namespace {

constexpr int kFrameHeaderBytes = 24;
// What the layer writes at most in one call; more goes out in several (SQLite's unix file system
// writes at most 128 KiB less one byte a call and answers a longer write as a full disk).
constexpr size_t kMaxWriteBytes = size_t{64} << 10;

sqlite3_vfs* base_vfs = nullptr;

// A log file: SQLite's own file object lives right behind this header in the same allocation.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  sqlite3_int64 held_offset = 0;    // where `held` belongs in the file
  std::vector<unsigned char> held;  // bytes written to the layer and not yet to the file
  // A commit frame's header was written and its frame may not be complete yet: from here to the
  // next transaction's first frame, nothing is held past the call that brought it.
  bool in_commit = false;
};

LogFile* log_of(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return log_of(f)->real; }

// Writes what is held back, in one call. What could not be written is dropped with the failure,
// which SQLite answers by rolling back the transaction those frames belonged to.
int release(LogFile* f) {
  if (f->held.empty()) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, f->held.data(),
                                           static_cast<int>(f->held.size()), f->held_offset);
  f->held.clear();
  return rc;
}

// The second word of a frame header is the database's size in pages after a commit, and zero in
// every frame that does not end one.
bool is_commit_header(const void* buf) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int log_close(sqlite3_file* file) {
  LogFile* f = log_of(file);
  const int released = release(f);
  const int closed = f->real->pMethods->xClose(f->real);
  f->held.~vector();
  return released != SQLITE_OK ? released : closed;
}

int log_read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xRead(real_of(file), buf, amount, offset);
}

int log_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(file);
  if (!f->held.empty() && (offset != f->held_offset + static_cast<sqlite3_int64>(f->held.size()) ||
                           f->held.size() + static_cast<size_t>(amount) > kMaxWriteBytes)) {
    if (const int rc = release(f); rc != SQLITE_OK) return rc;
  }
  if (static_cast<size_t>(amount) > kMaxWriteBytes) {
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
  }
  if (f->held.empty()) f->held_offset = offset;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  f->held.insert(f->held.end(), bytes, bytes + amount);
  if (amount == kFrameHeaderBytes) {
    // A header waits for its page; a commit's header marks the end of the transaction's frames.
    f->in_commit = is_commit_header(buf);
    return SQLITE_OK;
  }
  // The commit frame's page, a padding frame or a piece of one, or the log's own header after the
  // last commit: out now, before SQLite publishes the frames to the other connections.
  return f->in_commit ? release(f) : SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xTruncate(real_of(file), size);
}

int log_sync(sqlite3_file* file, int flags) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xSync(real_of(file), flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}

int log_lock(sqlite3_file* file, int level) {
  return real_of(file)->pMethods->xLock(real_of(file), level);
}

int log_unlock(sqlite3_file* file, int level) {
  return real_of(file)->pMethods->xUnlock(real_of(file), level);
}

int log_check_reserved(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}

int log_sector_size(sqlite3_file* file) {
  return real_of(file)->pMethods->xSectorSize(real_of(file));
}

int log_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// A log file is never mapped, and it has no shared index of its own; these only pass on.
int log_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), region, size, extend, out);
}
int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void log_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int log_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_of(file)->pMethods->xShmUnmap(real_of(file), delete_flag);
}
int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  if (const int rc = release(log_of(file)); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xFetch(real_of(file), offset, amount, out);
}
int log_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_of(file)->pMethods->xUnfetch(real_of(file), offset, page);
}

const sqlite3_io_methods kLogMethods = {
    3,
    log_close,
    log_read,
    log_write,
    log_truncate,
    log_sync,
    log_file_size,
    log_lock,
    log_unlock,
    log_check_reserved,
    log_file_control,
    log_sector_size,
    log_device_characteristics,
    log_shm_map,
    log_shm_lock,
    log_shm_barrier,
    log_shm_unmap,
    log_fetch,
    log_unfetch,
};

size_t real_offset() {
  return (sizeof(LogFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
         alignof(std::max_align_t);
}

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) {
    // SQLite's own object in the room this layer's object would have taken: no layer at all.
    return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
  }
  auto* f = reinterpret_cast<LogFile*>(file);
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + real_offset());
  f->base.pMethods = nullptr;  // until the real file opened: SQLite then calls no close
  const int rc = base_vfs->xOpen(base_vfs, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  f->real = real;
  f->held_offset = 0;
  new (&f->held) std::vector<unsigned char>();
  f->in_commit = false;
  // Room for the most the layer holds, taken once: a write never allocates (or throws) later.
  try {
    f->held.reserve(kMaxWriteBytes);
  } catch (const std::bad_alloc&) {
    f->held.~vector();
    real->pMethods->xClose(real);
    return SQLITE_NOMEM;
  }
  f->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

// Everything but the open is SQLite's own.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return base_vfs->xDelete(base_vfs, name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs->xAccess(base_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, n, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int n, char* out) { base_vfs->xDlError(base_vfs, n, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return base_vfs->xDlSym(base_vfs, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { base_vfs->xDlClose(base_vfs, handle); }
int vfs_randomness(sqlite3_vfs*, int n, char* out) {
  return base_vfs->xRandomness(base_vfs, n, out);
}
int vfs_sleep(sqlite3_vfs*, int micros) { return base_vfs->xSleep(base_vfs, micros); }
int vfs_current_time(sqlite3_vfs*, double* out) { return base_vfs->xCurrentTime(base_vfs, out); }
int vfs_last_error(sqlite3_vfs*, int n, char* out) {
  return base_vfs->xGetLastError ? base_vfs->xGetLastError(base_vfs, n, out) : 0;
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return base_vfs->xCurrentTimeInt64(base_vfs, out);
}

sqlite3_vfs frame_writes_vfs;

}  // namespace

bool register_frame_writes_vfs() {
  static const bool registered = [] {
    base_vfs = sqlite3_vfs_find(nullptr);
    if (!base_vfs || base_vfs->iVersion < 2) return false;
    frame_writes_vfs = sqlite3_vfs{};
    frame_writes_vfs.iVersion = 2;
    frame_writes_vfs.szOsFile = static_cast<int>(real_offset()) + base_vfs->szOsFile;
    frame_writes_vfs.mxPathname = base_vfs->mxPathname;
    frame_writes_vfs.zName = kFrameWritesVfs;
    frame_writes_vfs.xOpen = open_file;
    frame_writes_vfs.xDelete = vfs_delete;
    frame_writes_vfs.xAccess = vfs_access;
    frame_writes_vfs.xFullPathname = vfs_full_pathname;
    frame_writes_vfs.xDlOpen = vfs_dl_open;
    frame_writes_vfs.xDlError = vfs_dl_error;
    frame_writes_vfs.xDlSym = vfs_dl_sym;
    frame_writes_vfs.xDlClose = vfs_dl_close;
    frame_writes_vfs.xRandomness = vfs_randomness;
    frame_writes_vfs.xSleep = vfs_sleep;
    frame_writes_vfs.xCurrentTime = vfs_current_time;
    frame_writes_vfs.xGetLastError = vfs_last_error;
    frame_writes_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    return sqlite3_vfs_register(&frame_writes_vfs, 0) == SQLITE_OK;
  }();
  return registered;
}

}  // namespace halvo::cache::detail
