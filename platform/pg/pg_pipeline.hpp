#pragma once
// Prepare-and-run of one statement in a single round trip: Parse, Bind, Describe, Execute and
// Sync leave together in libpq's pipeline mode, and the failure of each step is told apart.
// The calls take PgSession::io themselves; all but pg_run_pipeline_async block. For this
// component's own files (and tests that talk libpq themselves); see pg_statement.hpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "platform/pg/pg_c.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Which step failed: preparing the text, running it, or the caller's own row receiver.
enum class PgRunStep { prepare, run, receiver };
struct PgRunError {
    PgRunStep step = PgRunStep::run;
    std::string text;  // the client's text (pg_error_text), or the receiver's error unchanged
    ErrorKind kind = ErrorKind::unspecified;  // pg_error_kind, or the receiver's kind
};

// Prepares `sql` as the unnamed statement and runs it without parameters; answers the whole
// result (rows and column descriptions, also when no row came back).
std::variant<PgResultPtr, PgRunError> pg_prepare_run(const PostgresClient& c, std::string_view sql);

// One statement run from the task runtime: the pipeline of pg_prepare_run, driven by socket
// readiness on the awaiting task's executor (libpq's non-blocking calls, no blocking worker).
// Every result of the run (each row in single-row mode) goes to `on_result` on the task; a
// failing one stops the run as in pg_prepare_stream. The session counts as running a statement
// until the end (the idle watcher leaves it alone); it is then a blocking-mode session again.
struct PgAsyncRun {
    PostgresClient client;
    std::string sql;
    std::vector<PgParam> params;  // fill $1.. (text format)
    bool single_row = false;
    // Whether this is the user's statement (its end ends the armed cancel token's reach), or a
    // helper statement run around it.
    bool ends_statement = true;
    std::function<Result<void>(PgResultPtr)> on_result;
    // Empty: the statement is prepared and run in one round trip, its results in text format.
    // Set: it is prepared and described first, and this answers, from the description (its
    // columns), the result format to run it in (0 text, 1 binary); one round trip more.
    std::function<int(const PGresult* description)> choose_format;
    std::optional<PgRunError> error;  // the first failure, set when the run has ended
};
runtime::awaitable<void> pg_run_pipeline_async(std::shared_ptr<PgAsyncRun> run);

// The same in single-row mode: `on_columns` once with a result whose column descriptions to use
// (read only its columns), then `on_row` once per row (a one-row result), as the rows arrive.
// A failing callback stops the run (a cancel request is sent, the rest drained) and its text is
// answered with step `receiver`.
std::optional<PgRunError> pg_prepare_stream(const PostgresClient& c, std::string_view sql,
                                            const std::function<Result<void>(const PGresult* columns)>& on_columns,
                                            const std::function<Result<void>(const PGresult* row)>& on_row);

// Runs `copy_sql`, a COPY ... TO STDOUT, through the extended protocol (so the text is one
// statement) and hands each data message to `on_line` as it arrives: in text format a row
// without its line feed; `binary`: the bytes as sent (see PgCopyBinaryReader).
// Failures: step `run` with the client's text, or `receiver` with a failing callback's text (the
// COPY is then cancelled and the rest drained).
std::optional<PgRunError> pg_copy_out(const PostgresClient& c, std::string_view copy_sql,
                                      const std::function<Result<void>(std::string_view line)>& on_line,
                                      bool binary = false);

// Whether every text value the session receives is valid UTF-8 (the client encoding is UTF8 and
// the server converts into it, i.e. the database is not SQL_ASCII).
bool pg_texts_are_utf8(const PostgresClient& c);

}  // namespace tessiva
