#pragma once
// Row counts of one table: exact (counted) or from the server's statistics, per engine.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

struct RowCountResult {
    std::int64_t count = 0;
    bool is_estimate = false;
};

// {"count", "is_estimate"} in that order.
OrderedJson encode_row_count_result(const RowCountResult& r);

// The statement texts built with the names as double-quoted identifiers (inner quotes doubled).
std::string pg_exact_count_sql(const std::string& schema, const std::string& table);
std::string sqlite_count_sql(const std::string& table);

// The counts; error texts carry the statement's prefix ("Failed to get exact row count: ",
// "Failed to get row count: ") except PostgreSQL's typed-read errors. PostgreSQL's estimate goes
// through its runner, the exact count through its lock-bounded read; MySQL: TABLE_ROWS
// statistics; SQLite: always counted, through its statement runner.
runtime::awaitable<Result<std::int64_t>> get_table_row_count_postgres(PostgresClient client, std::string schema,
                                                                      std::string table, bool exact);
runtime::awaitable<Result<std::int64_t>> get_table_row_count_mysql(MySqlPool pool, std::string schema,
                                                                   std::string table);
runtime::awaitable<Result<std::int64_t>> get_table_row_count_sqlite(SqlitePool pool, std::string table);

}  // namespace tessiva
