#include "core/query/export_stream.hpp"

#include "core/query/convert_pg.hpp"
#include "core/query/copy_text.hpp"
#include "core/query/row_walk.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/pg/pg_pipeline.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

// The rows come as one COPY stream (no result object per row); the column types and names come
// from a description of the very statement, so its errors read as when it is run, and every field
// goes through the same converter as a query's cells.
Result<void> copy_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    auto described = pg_prepare_describe(c, sql);
    if (!described) return prefixed("Query failed: ", std::move(described).take_error());
    const PGresult* d = described->get();
    auto types = pg_column_types(d);
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(d); ++i) names.emplace_back(PQfname(d, i));
    described->reset();
    // The header goes out with the first row or at the end, as when the rows are fetched.
    bool header_done = false;
    auto header = [&]() -> Result<void> {
        if (header_done) return {};
        header_done = true;
        return out.columns(names);
    };
    std::string unescaped;
    auto on_line = [&](std::string_view line) -> Result<void> {
        if (auto h = header(); !h) return h;
        out.begin_row(types.size());
        std::size_t pos = 0;
        for (std::size_t i = 0; i < types.size(); ++i) {
            auto text = next_copy_field(line, pos, unescaped);
            auto cell = convert_pg_text(text, static_cast<int>(i), types[i]);
            if (!cell) return prefixed("Query failed: ", std::move(cell).take_error());
            out.cell(*cell);
        }
        return out.end_row();
    };
    if (auto error = pg_copy_out(c, "COPY (" + sql + ") TO STDOUT", on_line)) {
        Error e{std::move(error->text), error->kind};
        if (error->step == PgRunStep::receiver) return e;
        return prefixed("Query failed: ", std::move(e));
    }
    return header();
}

}  // namespace

Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    auto datestyle = pg_iso_datestyle_begin(c);
    auto copied = copy_pg(c, sql, out);
    pg_iso_datestyle_end(c, datestyle);
    return copied;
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
