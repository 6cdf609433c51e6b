#pragma once
// SQLite's one way to run a statement: everything above this layer builds statement texts and
// reads rows of Cells through here.
#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

// Runs `run` on a connection of `pool`, on a blocking worker: acquires the lease (its failure
// answers run.prepare_prefix + the pool's text), prepares exactly one statement (a second one is
// refused), binds run.params (sqlite_bind_params' rules), calls sink.columns once (no names for a
// text without a statement or a statement without rows), steps every row, converting the first
// run.keep into sink.row. affected = sqlite3_changes64 for a statement that writes, 0 for one
// that only reads. Failures carry SQLite's kind; a sink's error comes back unchanged, and an
// exception out of the sink goes on to the caller. Whatever the exit, the statement is finalized
// before the connection goes back to the pool.
runtime::awaitable<Result<RunOutcome>> sqlite_run(const SqlitePool& pool, StatementRun run, RowSink sink);

}  // namespace tessiva
