/*
 * Wraps the SQLite C API in statements, typed row reads, scripts, a statement cache and
 * savepoints. Statement calls report failure at once with the connection's message, whereas a Row
 * remembers its first error and hands back empty or zero values, so a caller can read a whole row
 * and check once afterwards. Cached statements belong to the cache and are lent out. A savepoint
 * undoes its work on destruction unless release has succeeded.
 */
#include "cache/sqlite.h"

#include <fmt/core.h>

#include <limits>

#include "util/text.h"

namespace halvo::cache::sql {

// The text describes the latest failed call on this connection, so fetch it before making another
// one.
std::string message(sqlite3* db) {
  const char* text = sqlite3_errmsg(db);
  return text ? std::string(text) : std::string("unknown error");
}

// ------------------------------------------------------------------------------- Statement

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed explicitly because a string_view need not end in a zero byte.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare the handle is null and finalizing it does nothing, so the message
    // below is still the one from the prepare.
    sqlite3_finalize(stmt);
    return fail(message(db));
  }
  // SQL made only of white space or comments prepares successfully but yields no statement.
  if (stmt == nullptr) return fail("empty statement");
  return Statement(db, stmt);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may end right after
// it. Parameter indexes start at 1, while the column indexes in Row start at 0.
Status Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return fail(message(db_));
  }
  return {};
}

Status Statement::bind_int(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return fail(message(db_));
  return {};
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) return fail(message(db_));
  return {};
}

// Carries the storage type over with the value, so a stored null or integer arrives as exactly
// that.
Status Statement::bind_value(int index, const sqlite3_value* value) {
  if (sqlite3_bind_value(stmt_.get(), index, value) != SQLITE_OK) return fail(message(db_));
  return {};
}

// Only an absent value becomes NULL; an empty string is not treated as absent.
Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Status Statement::bind(int index, std::optional<int64_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

Status Statement::bind(int index, std::optional<int32_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

// True means a row is ready to read, false means the statement has finished.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message(db_));
}

// Steps to the end and discards any rows, since a statement that returns rows is not complete
// after its first step.
Status Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

// ------------------------------------------------------------------------------- Row

namespace {

const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// Keeps the first error, so later failures in the same row do not hide where the trouble began.
void Row::set_error(std::string text) {
  if (!error_) error_ = std::move(text);
}

// The type is checked before sqlite3_column_text, which would otherwise convert a number to text.
// NULL is an error here too; nullable columns go through opt_text.
std::string Row::text(int col) {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT) {
    set_error(fmt::format("column {} ({}): expected text, found {}", col,
                          sqlite3_column_name(stmt_, col), storage_name(type)));
    return {};
  }
  // The text is fetched before its byte count, because the count refers to the representation just
  // fetched. Using the count also keeps embedded zero bytes.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string value(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!util::is_valid_utf8(value)) {
    set_error(
        fmt::format("column {} ({}): invalid UTF-8 text", col, sqlite3_column_name(stmt_, col)));
    return {};
  }
  return value;
}

std::optional<std::string> Row::opt_text(int col) {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int64_t Row::i64(int col) {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_INTEGER) {
    set_error(fmt::format("column {} ({}): expected integer, found {}", col,
                          sqlite3_column_name(stmt_, col), storage_name(type)));
    return 0;
  }
  return sqlite3_column_int64(stmt_, col);
}

// A stored 3000000000 sets an error and returns 0. If i64 already failed, its 0 passes the range
// check and the first error stands.
int32_t Row::i32(int col) {
  const int64_t value = i64(col);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    set_error(fmt::format("column {} ({}): integer {} out of range for i32", col,
                          sqlite3_column_name(stmt_, col), value));
    return 0;
  }
  return static_cast<int32_t>(value);
}

// Only NULL gives an empty optional; a wrong type gives an optional holding 0, with the error set.
std::optional<int32_t> Row::opt_i32(int col) {
  if (is_null(col)) return std::nullopt;
  return i32(col);
}

std::optional<int64_t> Row::opt_i64(int col) {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

// ------------------------------------------------------------------------------- batches

Status exec_batch(sqlite3* db, std::string_view sql) {
  // Each prepare compiles one statement and leaves tail at the rest. If a later statement fails,
  // the earlier ones keep their effect unless a surrounding transaction is rolled back.
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &raw, &tail) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return fail(message(db));
    }
    // Advancing before the null check keeps a trailing comment from being prepared forever.
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(message(db));
  }
  return {};
}

// The statements must be finalized before the connection closes, and no borrowed Statement may be
// used after this.
StatementCache::~StatementCache() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

// The key is the exact SQL text, so varying values belong in parameters. Two calls with the same
// cached text share one handle and must not be stepped side by side. Nothing is evicted: once
// full, the cache gives new texts a statement of their own.
Result<Statement> StatementCache::get(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    if (statements_.size() >= kCapacity) return Statement::prepare(db_, sql);
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for a long time.
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(message(db_));
    }
    it = statements_.emplace(sql, stmt).first;
  }
  return Statement::borrow(db_, it->second);
}

Status Savepoint::run(const std::string& sql) {
  if (statements_ == nullptr) return exec_batch(db_, sql);
  auto stmt = statements_->get(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

Result<Savepoint> Savepoint::begin(sqlite3* db, std::string name, StatementCache* statements) {
  // Outside any transaction this is a write transaction of its own, begun IMMEDIATE so that it
  // waits for another connection's write lock (the busy time-out) rather than failing when a
  // read inside it would later need to become a write.
  const bool outer = sqlite3_get_autocommit(db) != 0;
  // The name is joined into the SQL unquoted, so it must be a plain identifier.
  Savepoint sp(db, std::move(name), outer, statements);
  if (auto st = sp.run(outer ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + sp.name_); !st) {
    // Nothing was opened, so the destructor must not try to roll back.
    sp.open_ = false;
    return fail(st.error());
  }
  return sp;
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(other.db_),
      name_(std::move(other.name_)),
      outer_(other.outer_),
      statements_(other.statements_),
      open_(other.open_) {
  // Only one of the two objects may end the transaction.
  other.open_ = false;
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // Undo everything since the savepoint, then drop it so no transaction stays open behind us.
  if (outer_) {
    // SQLite rolls back by itself after some errors, and a second ROLLBACK would then fail. A
    // destructor cannot return a status, so the result is dropped.
    if (!sqlite3_get_autocommit(db_)) (void)run("ROLLBACK");
    return;
  }
  (void)run("ROLLBACK TO " + name_);
  (void)run("RELEASE " + name_);
}

Status Savepoint::release() {
  auto st = run(outer_ ? std::string("COMMIT") : "RELEASE " + name_);
  // After a failed COMMIT the savepoint stays open and the destructor rolls it back. A nested
  // release only merges its changes into the enclosing transaction, which can still undo them.
  if (st) open_ = false;
  return st;
}

}  // namespace halvo::cache::sql
