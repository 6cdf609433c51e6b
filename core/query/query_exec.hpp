#pragma once
// Running one statement on an open connection and converting its rows: the paged form (wrapped
// in "SELECT * FROM (...) AS subquery LIMIT limit+1 OFFSET offset" when the statement allows it)
// and the unpaged form, per engine. The caller holds the connection's mutex while one runs; the
// blocking client calls run on runtime::blocking_pool().
//
// Two outputs: QueryResult (cells, for code that works on values, e.g. CSV export) and
// QueryAnswer (the answer's JSON text written while converting, for the query commands).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "core/query/cell.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct QueryPage {
    std::int64_t limit = 100;
    std::int64_t offset = 0;
};

// A QueryResult already written as JSON text, with its row count (for the log line).
struct QueryAnswer {
    std::string json;
    std::size_t row_count = 0;
    bool has_more = false;
};

// Paged routines. `sql` is the user's text (trimmed and stripped of trailing semicolons here).
// Errors: "Query prepare failed: " / "Query describe failed: " / "Query failed: " + the client's
// text, a PostgreSQL value that cannot be decoded ("error retrieving column N: ..."), or a limit
// too large to page.
runtime::awaitable<Result<QueryResult>> execute_query(PostgresClient client, std::string sql, std::int64_t limit,
                                                      std::int64_t offset);
runtime::awaitable<Result<QueryResult>> execute_query_mysql(MySqlPool pool, std::string sql, std::int64_t limit,
                                                            std::int64_t offset);
runtime::awaitable<Result<QueryResult>> execute_query_sqlite(SqlitePool pool, std::string sql, std::int64_t limit,
                                                             std::int64_t offset);

// Unpaged routines: the statement as written (trimmed, trailing semicolons stripped), every row.
runtime::awaitable<Result<QueryResult>> execute_query_no_limit_postgres(PostgresClient client, std::string sql);
runtime::awaitable<Result<QueryResult>> execute_query_no_limit_mysql(MySqlPool pool, std::string sql);
runtime::awaitable<Result<QueryResult>> execute_query_no_limit_sqlite(SqlitePool pool, std::string sql);

// Either form on whichever engine `db` is: paged when `page` is given, else unpaged.
runtime::awaitable<Result<QueryResult>> execute_on(const DbConnection& db, std::string sql, std::optional<QueryPage> page);
// The same, answering the QueryResult's JSON text directly (no cells kept).
runtime::awaitable<Result<QueryAnswer>> execute_json_on(const DbConnection& db, std::string sql,
                                                        std::optional<QueryPage> page);

// Blocking forms of the same, for code already on a blocking worker with a raw connection.
Result<QueryResult> run_pg_blocking(const PostgresClient& client, const std::string& sql, std::optional<QueryPage> page);
Result<QueryResult> run_mysql_blocking(MYSQL* conn, const std::string& sql, std::optional<QueryPage> page);
Result<QueryResult> run_sqlite_blocking(sqlite3* db, const std::string& sql, std::optional<QueryPage> page);

}  // namespace tessiva
