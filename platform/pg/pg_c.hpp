#pragma once
// libpq-level helpers of the PostgreSQL component, for its own .cpp files only (and tests that
// talk libpq themselves): everything above the component runs statements through
// pg_statement.hpp and pg_row_change.hpp. The calls that talk to the server block: run them on
// a blocking worker.
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/handle.hpp"
#include "base/cell.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/pg/pg_convert.hpp"
#include "platform/pg/pg_session.hpp"

namespace tessiva {

using PgResultPtr = Owned<PGresult, PQclear>;

// One text-format parameter; nullopt is SQL NULL.
using PgParam = std::optional<std::string>;

// A JSON value as a parameter's text: what the SQL literal would have said, without the
// quoting (null = SQL NULL, booleans true/false, strings as they are, anything else its JSON text).
PgParam pg_param_text(const Json& v);
std::vector<PgParam> pg_param_texts(const std::vector<Json>& values);
// Whether a parameter holds a NUL byte.
bool pg_params_have_nul(const std::vector<PgParam>& params);

// The C arrays libpq takes for `params` (which must outlive them).
struct PgParamArrays {
    std::vector<const char*> values;
    explicit PgParamArrays(const std::vector<PgParam>& params) {
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    }
    int count() const { return static_cast<int>(values.size()); }
    const char* const* data() const { return values.empty() ? nullptr : values.data(); }
};

// Runs one statement through the extended protocol (text parameters, text results), optionally
// giving up at `deadline`. Success = PGRES_TUPLES_OK or PGRES_COMMAND_OK; failure text is
// pg_error_text of the failed result, its kind pg_error_kind ("timed out" at the deadline: timeout).
// A text or value holding a NUL byte is refused (PG_NUL_REFUSED, invalid_argument) unsent.
Result<PgResultPtr> pg_exec(const PostgresClient& c, std::string_view sql, const std::vector<PgParam>& params = {},
                            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Prepares `sql` as the unnamed statement and describes it: the result carries the statement's
// result columns (PQnfields/PQfname/PQftype/PQfmod) and parameter types (PQnparams/PQparamtype).
Result<PgResultPtr> pg_prepare_describe(const PostgresClient& c, std::string_view sql);

// What a COPY to or from the client answers: the session has no way to take or give its data.
inline constexpr const char* PG_COPY_REFUSED =
    "COPY to or from the client is not supported here; use \\copy in psql or COPY ... TO a server file";
// True for the COPY OUT / COPY IN / COPY BOTH statuses.
bool pg_is_copy(const PGresult* r);
// When `r` put the session in a COPY state: ends the COPY (drains its data, or ends the input with
// an error), reads the statement's remaining results so the session is idle, and answers the
// refusal text. Answers nullopt for any other result. Caller holds PgSession::io.
std::optional<std::string> pg_leave_copy(PGconn* conn, const PGresult* r);

// A cell as text, or nullopt for SQL NULL (text-format results).
std::optional<std::string_view> pg_cell(const PGresult* r, int row, int col);
// PQcmdTuples as a number (0 when the command reports none).
std::uint64_t pg_affected_rows(const PGresult* r);

// The column names and types of a (described or executed) result; types without names.
std::vector<std::string> pg_column_names(const PGresult* r);
std::vector<PgColumnType> pg_column_types(const PGresult* r);
// Whether some cell of `r` needs its column's type name (a non-text-kind value that is not UTF-8).
bool pg_needs_type_names(const PGresult* r, const std::vector<PgColumnType>& types);
// Fills `name` of every `other` column from pg_type (one catalogue query). Takes PgSession::io.
Result<void> pg_fill_type_names(const PostgresClient& c, std::vector<PgColumnType>& types);
// The server's own texts (each type's output under the session's settings, as psql prints them)
// of the values of a binary-format result whose types have no binary reader of ours.
struct PgServerTexts {
    int width = 0;
    std::unordered_map<std::size_t, std::string> texts;  // by row * width + column
    const std::string* find(int row, int col) const;
};
// Asks the server for those texts of the first `rows` rows of `r`: the values go back to it in
// binary with their types and come back cast to text. Fails with "error retrieving column " +
// index + ": " + the server's text when a type cannot take its values back (one without binary
// input, an anonymous record). Takes PgSession::io.
Result<PgServerTexts> pg_server_texts(const PostgresClient& c, const PGresult* r, const std::vector<PgColumnType>& types,
                                      int rows);

// Converts row `row` of `r` (as many columns as both have) into `out` (cleared first), each value
// in the format it came in (or as its text in `server_texts`); texts of dates as `style` prints them.
Result<void> pg_row_cells(const PGresult* r, int row, const std::vector<PgColumnType>& types, std::vector<Cell>& out,
                          const PgDateTexts& style = {}, const PgServerTexts* server_texts = nullptr);
// The date texts of the session as it reports them now. Caller holds PgSession::io.
PgDateTexts pg_date_texts_of(const PGconn* conn);

// The full description of a failed result or connection ("ERROR:  ..." without the trailing
// newline); falls back to the connection's message when `r` is null.
std::string pg_error_text(const PGresult* r, const PGconn* conn);
// The kind of that failure: connection_lost when the session is gone, nothing came back (`r`
// null) or the server ended the session (FATAL, PANIC); server when the server sent the error
// (it carries a SQLSTATE; a cancelled or timed-out statement is one too, 57014); else unspecified.
ErrorKind pg_error_kind(const PGresult* r, const PGconn* conn);
// pg_error_text with pg_error_kind.
Error pg_error(const PGresult* r, const PGconn* conn);

}  // namespace tessiva
