#pragma once
// SQLite connection pool over one database file (pool settings in platform/pool/pool_core.hpp).
// Each connection: read-write, file created when missing, foreign keys and recursive triggers
// on, 5 s busy time-out. One user per connection at a time; the helpers block: call them inside
// runtime::offload with a lease from sqlite_acquire. Statements go through sqlite_statement.hpp;
// the helpers below are for work that needs the connection itself. No SQLite header here: code
// above this layer never reaches the C API.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/handle.hpp"
#include "base/result.hpp"
#include "platform/pool/pool_core.hpp"
#include "platform/runtime/runtime.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tessiva {

// The SQLite arm of DbConnection: a shared reference to the pool.
struct SqlitePool {
    std::shared_ptr<PoolCore<sqlite3>> core;
};

using SqliteLease = PoolLease<sqlite3>;  // get() → sqlite3*; mark_broken() to drop it

// The kind of a SQLite result code: busy or locked past the busy time-out timeout; an I/O
// failure, a file that cannot be opened, written (read-only, removed or moved while open) or
// grow (disk full) io; any other error server (the engine refused the statement); a success
// code (OK, ROW, DONE) unspecified.
ErrorKind sqlite_error_kind(int code);
// The kind of the last result on `db` (sqlite3_errcode).
ErrorKind sqlite_error_kind(sqlite3* db);

// Creates the pool over `path` (taken exactly as given) and opens its first connection. A path of
// ":memory:" or empty names a database private to one connection: such a pool keeps exactly one
// connection for its whole life, so every command sees the same database.
// Failure text: SQLite's description; kind: sqlite_error_kind.
runtime::awaitable<Result<SqlitePool>> sqlite_pool_create(std::string path);
// A connection from the pool within the acquire time-out.
runtime::awaitable<Result<SqliteLease>> sqlite_acquire(const SqlitePool& pool);

// Finalizes `stmt` (sqlite3_finalize); the deleter of SqliteStmt.
void sqlite_finalize_stmt(sqlite3_stmt* stmt);
using SqliteStmt = Owned<sqlite3_stmt, sqlite_finalize_stmt>;

// Prepares the first statement of `sql`; failure text: sqlite3_errmsg, kind: sqlite_error_kind
// (also for the two calls below).
Result<SqliteStmt> sqlite_prepare(sqlite3* db, std::string_view sql);
// Prepares `sql` as exactly one statement: a second statement after it is refused ("only one
// statement can run at a time", invalid_argument) rather than silently left out; a text of
// blanks and comments only answers a null statement.
Result<SqliteStmt> sqlite_prepare_one(sqlite3* db, std::string_view sql);
// One step: true = a row is ready, false = done; failure text: sqlite3_errmsg.
Result<bool> sqlite_step(sqlite3* db, sqlite3_stmt* stmt);
// Column text as bytes (nullopt for NULL).
std::optional<std::string> sqlite_column_text(sqlite3_stmt* stmt, int col);
// Runs every statement of `sql` (no rows kept); answers sqlite3_changes of the last one.
Result<std::int64_t> sqlite_exec(sqlite3* db, std::string_view sql);

}  // namespace tessiva
