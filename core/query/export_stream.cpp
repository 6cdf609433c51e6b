#include "core/query/export_stream.hpp"

#include "core/query/row_sink_adapter.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    // The rows come as one COPY stream; every field goes through the same converter as a query's
    // cells, and errors read as when the statement is run.
    StatementRun run{sql, {}, ALL_ROWS, "Query failed: ", "Query failed: "};
    auto copied = pg_copy_rows(c, std::move(run), rows_into(out));
    if (!copied) return std::move(copied).take_error();
    return {};
}

runtime::awaitable<Result<void>> stream_mysql(const MySqlPool& pool, std::string sql, CsvStream& out,
                                              StatementShape shape) {
    StatementRun run;
    run.sql = std::move(sql);
    run.shape = std::move(shape);
    run.prepare_prefix = "Query describe failed: ";
    run.run_prefix = "Query failed: ";
    auto ran = co_await mysql_run(pool, std::move(run), rows_into(out));
    if (!ran) co_return std::move(ran).take_error();
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> stream_sqlite(SqlitePool pool, std::string sql, CsvStream& out) {
    // One statement, as the query runs it: a second one is refused, not left out.
    StatementRun run{std::move(sql), {}, ALL_ROWS, "Query describe failed: ", "Query failed: "};
    auto ran = co_await sqlite_run(pool, std::move(run), rows_into(out));
    if (!ran) co_return std::move(ran).take_error();
    co_return Result<void>{};
}

}  // namespace tessiva
