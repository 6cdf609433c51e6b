#pragma once
// The one way a statement runs on MySQL/MariaDB: a pooled connection, one statement, its JSON
// parameters bound in one place, its rows converted to Cells and handed to a sink as they arrive.
#include "base/statement.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs `run` on a connection of `pool` (a failed acquire answers run.prepare_prefix + the pool's
// text) on a blocking worker; run.shape, when set, first fixes the text for that connection's
// quoting. Without params the text runs as text after a describe gives the column names (the
// result's own when the describe has none); with params it runs as a prepared statement.
// sink.columns is called once (no names for a statement without rows), sink.row for the first
// run.keep rows; further results (CALL) are read away; utf8mb4 is re-pinned when the statement
// changed the character set. The connection goes back idle after any failure, or is
// closed (lost, exception, results unread).
runtime::awaitable<Result<RunOutcome>> mysql_run(const MySqlPool& pool, StatementRun run, RowSink sink);

}  // namespace tessiva
