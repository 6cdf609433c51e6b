#include "core/query/export_stream.hpp"

#include "core/query/convert_pg.hpp"
#include "core/query/copy_text.hpp"
#include "core/query/row_walk.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_pipeline.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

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

runtime::awaitable<Result<void>> stream_mysql(const MySqlPool& pool, std::string sql, CsvStream& out) {
    StatementRun run;
    run.sql = std::move(sql);
    run.prepare_prefix = "Query describe failed: ";
    run.run_prefix = "Query failed: ";
    auto ran = co_await mysql_run(pool, std::move(run), rows_into(out));
    if (!ran) co_return std::move(ran).take_error();
    co_return Result<void>{};
}

Result<void> stream_sqlite(sqlite3* db, const std::string& sql, CsvStream& out) {
    // One statement, as the query runs it: a second one is refused, not left out.
    auto prepared = sqlite_prepare_one(db, sql);
    if (!prepared) return prefixed("Query describe failed: ", std::move(prepared).take_error());
    sqlite3_stmt* st = prepared->get();
    if (auto h = out.columns(sqlite_column_names(st)); !h) return h;
    auto stepped = sqlite_rows_into(db, st, ALL_ROWS, out);
    if (!stepped) return std::move(stepped).take_error();
    return {};
}

}  // namespace tessiva
