#pragma once
// What every engine's statement runner speaks, so code above the engines builds statements and
// reads rows without knowing a client library: one statement, its parameters as JSON values,
// its rows as Cells handed to a sink as they arrive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/cell.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva {

// No bound on the rows a run converts.
inline constexpr std::size_t ALL_ROWS = std::numeric_limits<std::size_t>::max();

// Where a run's rows go. `columns` is called once, before any row, with the result's column
// names (none for a statement without rows); `row` once per converted row, its cells in column
// order (the callee may move them out). A failing callback stops the run: the engine brings its
// session back to idle and answers that error unchanged.
struct RowSink {
    std::function<Result<void>(std::vector<std::string> names)> columns;
    std::function<Result<void>(std::vector<Cell>& row)> row;
};

// How the session that runs a statement reads string literals, as it reports it itself.
struct SessionQuoting {
    bool backslash_escapes = true;  // MySQL: sql_mode without NO_BACKSLASH_ESCAPES
};

struct StatementRun;
// Fixes a run's `sql` and `keep` for the session that will run it; a failure is answered unchanged.
using StatementShape = std::function<Result<void>(StatementRun& run, const SessionQuoting& session)>;

// One statement to run. The text must be exactly one statement (a second one is refused, never
// silently left out); `params` fill its placeholders ($n on PostgreSQL, ? elsewhere) in order,
// sent with their lengths so no value can be cut or change the statement. Only the first `keep`
// rows are converted; the rest are read and counted. A failure to prepare the text answers
// `prepare_prefix` + the engine's text, a failure while running `run_prefix` + it, both with
// the error's kind taken where it happened.
struct StatementRun {
    std::string sql;
    std::vector<Json> params;
    std::size_t keep = ALL_ROWS;
    std::string prepare_prefix;
    std::string run_prefix;
    // When set, called by mysql_run once it holds the session and before anything is sent, so
    // the text is read the way that session reads it (its sql_mode can change between statements
    // and differ between pooled sessions). The other runners read their session's quoting before
    // the run and ignore it.
    StatementShape shape;
};

// How a run ended: the rows the statement answered (converted or not) and, for a statement
// without rows, the rows it changed as the engine counts them.
struct RunOutcome {
    std::size_t rows_read = 0;
    std::uint64_t affected = 0;
};

// How a change meant for one row ended: `matched` rows met its condition; `applied` is false
// when more than one did and nothing was changed.
struct RowChangeCount {
    std::uint64_t matched = 0;
    bool applied = false;
};

// A sink that keeps every row's cells (for small catalogue reads).
struct CollectedRows {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};
RowSink collect_rows(CollectedRows& into);

}  // namespace tessiva
