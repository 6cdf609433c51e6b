#pragma once
// Runs one statement on a held connection and streams every row of its result into a CSV sink,
// each engine its own way, with the cells converted as a query converts them.

#include <string>

#include "base/result.hpp"
#include "base/statement.hpp"
#include "core/query/csv_sink.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

// PostgreSQL: the rows as one COPY stream, under the ISO date style; errors read as a query's.
Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out);
// MariaDB/MySQL: the one statement through the engine's runner, its rows fetched one by one as
// the server sends them (on a blocking worker; `out` must outlive the run). `shape`, when set,
// fixes the text for the session that runs it (StatementRun::shape).
runtime::awaitable<Result<void>> stream_mysql(const MySqlPool& pool, std::string sql, CsvStream& out,
                                              StatementShape shape = {});
// SQLite: the one statement stepped row by row through the statement runner; a second statement
// is refused. `out` must outlive the run.
runtime::awaitable<Result<void>> stream_sqlite(SqlitePool pool, std::string sql, CsvStream& out);

}  // namespace tessiva
