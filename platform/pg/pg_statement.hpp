#pragma once
// The one way statements reach a PostgreSQL session: one statement (its parameters as JSON
// values), its rows converted to Cells and handed to a sink. The session's settings stay the
// user's: in an ISO DateStyle the statement is prepared and run in one round trip, in another
// it is described first and a result with dates comes in binary (docs/pg_values.md); text
// travels as UTF-8; a NUL byte in the text or a value is refused
// (PG_NUL_REFUSED) unsent; a run cut short by its sink, an exception or a lost connection leaves
// the session idle or closed, never with results pending. A failure to prepare answers
// run.prepare_prefix + libpq's text, one while running run.run_prefix + it, a sink's own error
// unchanged; kinds as pg_error_kind gives them.
#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs `run` on the task itself, driven by socket readiness. sink.columns once (no names for a
// statement without rows), then sink.row for each of the first run.keep rows; the rest are read
// and counted. Rows stream as they arrive when every row is kept and texts are known UTF-8; else
// the result is collected first (a paged statement asks for limit + 1 rows at most).
runtime::awaitable<Result<RunOutcome>> pg_run(const PostgresClient& c, StatementRun run, RowSink sink);

// pg_run under a deadline: at `deadline` the session is closed (the statement cannot be left
// pending) and the run ends with the error of the closed session.
runtime::awaitable<Result<RunOutcome>> pg_run_until(const PostgresClient& c, StatementRun run, RowSink sink,
                                                    std::chrono::steady_clock::time_point deadline);

// pg_run of `sql` with `params`, every row kept (small catalogue reads); failures carry libpq's
// text without a prefix.
runtime::awaitable<Result<CollectedRows>> pg_collect(const PostgresClient& c, std::string sql,
                                                     std::vector<Json> params = {});

// The rows of the query run.sql through COPY ... TO STDOUT (one stream, no result per row), the
// column names and types from a description of the very statement; the same conversion and
// prefixes as pg_run (binary COPY where a run would be binary and every column has a binary
// reader, else text read in the session's DateStyle) (a failure to describe answers run.prepare_prefix).
// sink.columns comes with the first row, or at the end. Blocking.
Result<RunOutcome> pg_copy_rows(const PostgresClient& c, StatementRun run, RowSink sink);

}  // namespace tessiva
