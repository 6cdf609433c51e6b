#pragma once
// The SQLite C API and what this layer's own files share over it. Included by platform/sqlite's
// .cpp files only: nothing above this layer sees sqlite3.h.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"

namespace tessiva {

// Every connection's busy time-out: how long a statement waits for another connection's lock.
inline constexpr unsigned long SQLITE_BUSY_SECONDS = 5;

// sqlite3_errmsg of `db`, or "unknown error" when it has none.
std::string sqlite_errmsg_text(sqlite3* db);
// The last error on `db` with its kind (sqlite_error_kind).
Error sqlite_failure(sqlite3* db);

// Binds `params` to the placeholders of `stmt` in order: null, booleans as 1 / 0, integers as
// 64-bit integers (an unsigned one beyond that range as a real, as its literal would be read),
// reals, strings as text with their length, arrays and objects as their JSON text. Fails with
// SQLite's text and kind.
Result<void> sqlite_bind_params(sqlite3* db, sqlite3_stmt* stmt, const std::vector<Json>& params);

// sqlite_run's work on a connection already held (see sqlite_statement.hpp); blocks. When
// `stepping_failed` is given it tells whether a failure came from stepping the statement.
Result<RunOutcome> sqlite_run_on(sqlite3* db, const StatementRun& run, const RowSink& sink,
                                 bool* stepping_failed = nullptr);

}  // namespace tessiva
