#pragma once
// Runs one statement on a held connection and streams every row of its result into a CSV sink,
// each engine its own way, with the cells converted as a query converts them.
#include <mysql.h>
#include <sqlite3.h>

#include <string>

#include "base/result.hpp"
#include "core/query/csv_sink.hpp"
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// PostgreSQL: the rows as one COPY stream, under the ISO date style; errors read as a query's.
Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out);
// MariaDB/MySQL: the rows fetched one by one as the server sends them.
Result<void> stream_mysql(MYSQL* c, const std::string& sql, CsvStream& out);
// SQLite: the one statement stepped row by row; a second statement is refused.
Result<void> stream_sqlite(sqlite3* db, const std::string& sql, CsvStream& out);

}  // namespace tessiva
