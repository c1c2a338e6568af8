#pragma once

// A thin RAII layer over the SQLite C interface: a connection handle, a prepared statement with
// numbered binds, strict column reads and savepoints. Every failure is the database's own message;
// the cache operations put their labels in front of it.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.h"

namespace halvo::cache::sql {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The connection's current error message.
std::string message(sqlite3* db);

class Statement {
 public:
  // Prepares one statement; the error is the database's message.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  // Wraps a statement that someone else keeps: dropping the wrapper resets it and clears its
  // bindings instead of finalising it.
  static Statement borrow(sqlite3* db, sqlite3_stmt* stmt) { return Statement(db, stmt, false); }

  Status bind_text(int index, std::string_view value);
  Status bind_int(int index, int64_t value);
  Status bind_null(int index);
  Status bind_value(int index, const sqlite3_value* value);
  Status bind(int index, const std::optional<std::string>& value);
  Status bind(int index, std::optional<int64_t> value);
  Status bind(int index, std::optional<int32_t> value);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring any row.
  Status run();

  int column_count() const { return sqlite3_column_count(stmt_.get()); }
  sqlite3* db() const { return db_; }
  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  struct Finalizer {
    bool owned = true;
    void operator()(sqlite3_stmt* s) const {
      if (owned) {
        sqlite3_finalize(s);
      } else {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned = true)
      : db_(db), stmt_(stmt, Finalizer{owned}) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Strict reads of the current row. A read that fails records the first failure and answers an
// empty value; the caller checks `error()` once the record is built. Nothing is substituted: NULL
// in a required column, another storage type, a 32-bit overflow or malformed UTF-8 all fail.
class Row {
 public:
  explicit Row(const Statement& stmt) : stmt_(stmt.get()) {}

  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  int32_t i32(int col);
  int64_t i64(int col);
  std::optional<int32_t> opt_i32(int col);
  std::optional<int64_t> opt_i64(int col);

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool is_null(int col) const;
  void set_error(std::string text);
  sqlite3_stmt* stmt_;
  std::optional<std::string> error_;
};

// Statements of the write path, prepared once per connection and reused: the sync writes every
// row of a library through the same few statements, and preparing them afresh would cost more
// than running them. Statement texts that vary (an update of the changed columns) are few in
// practice; past `kCapacity` kept statements a new text is prepared for the one use.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  Result<Statement> get(const std::string& sql);

  static constexpr size_t kCapacity = 256;

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Runs a batch of statements one after another in the connection's current transaction state,
// ignoring any rows; the first failing statement ends the batch with its message.
Status exec_batch(sqlite3* db, std::string_view sql);

// A unit of writes: released by `release()`, rolled back when dropped unreleased. Inside a
// caller's transaction it is a savepoint; on its own it is an immediate transaction.
class Savepoint {
 public:
  static Result<Savepoint> begin(sqlite3* db, std::string name,
                                 StatementCache* statements = nullptr);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  Status release();

 private:
  Savepoint(sqlite3* db, std::string name, bool outer, StatementCache* statements)
      : db_(db), name_(std::move(name)), outer_(outer), statements_(statements) {}
  Status run(const std::string& sql);
  sqlite3* db_;
  std::string name_;
  bool outer_;
  StatementCache* statements_;
  bool open_ = true;
};

}  // namespace halvo::cache::sql
