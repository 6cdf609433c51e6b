#include "core/query/export_stream.hpp"

#include "core/query/row_walk.hpp"
#include "platform/mysql/mysql_pool.hpp"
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

Result<void> stream_mysql(MYSQL* c, const std::string& sql, CsvStream& out) {
    if (mysql_real_query(c, sql.data(), sql.size()) != 0) return prefixed("Query describe failed: ", mysql_failure(c));
    MySqlResPtr res(mysql_use_result(c));
    if (!res) {
        if (mysql_field_count(c) != 0) return prefixed("Query failed: ", mysql_failure(c));
        return out.columns({});
    }
    const unsigned int width = mysql_num_fields(res.get());
    std::vector<std::string> names;
    for (unsigned int i = 0; i < width; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(res.get(), i);
        names.emplace_back(f->name, f->name_length);
    }
    if (auto h = out.columns(names); !h) return h;
    auto fetched = mysql_rows_into(c, res.get(), ALL_ROWS, out);
    if (!fetched) return std::move(fetched).take_error();
    return {};
}

runtime::awaitable<Result<void>> stream_sqlite(SqlitePool pool, std::string sql, CsvStream& out) {
    // One statement, as the query runs it: a second one is refused, not left out.
    StatementRun run{std::move(sql), {}, ALL_ROWS, "Query describe failed: ", "Query failed: "};
    auto ran = co_await sqlite_run(pool, std::move(run), rows_into(out));
    if (!ran) co_return std::move(ran).take_error();
    co_return Result<void>{};
}

}  // namespace tessiva
