#include "core/schema/row_count.hpp"

#include <memory>

#include "core/schema/cell_reads.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/pg/pg_row_change.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

// reltuples is a floating-point column, so the cast is what lets cell_int64 read it. PostgreSQL
// uses -1 there for a table whose row count is not yet known.
const char* PG_ESTIMATE_SQL = R"(SELECT c.reltuples::bigint AS estimate
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relname = $2)";

// TABLE_ROWS is NULL for a view, which mysql_table_rows answers with its null-value error.
const char* MYSQL_ESTIMATE_SQL =
    "SELECT TABLE_ROWS FROM information_schema.tables WHERE table_schema = ? AND table_name = ?";

const char* NO_ROW_TEXT = "the statement returned no row";

// The one unsigned value of the estimate statement's answer.
Result<std::uint64_t> mysql_table_rows(const CollectedRows& answer) {
    // An unknown schema or table matches nothing in information_schema, so it shows up here as an
    // empty answer and not as a failed statement.
    if (answer.rows.empty()) return fail(NO_ROW_TEXT);
    const CellRow& row = answer.rows[0];
    if (row.empty()) return fail("column 0 is not an unsigned integer");
    if (std::holds_alternative<std::monostate>(row[0])) return fail("unexpected null value in column 0");
    // The number may arrive as an unsigned or a signed cell, and both are accepted. A negative
    // signed value drops to the error below, since the cast would turn -1 into a huge count.
    if (const auto* u = std::get_if<std::uint64_t>(&row[0])) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&row[0]); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return fail("column 0 is not an unsigned integer");
}

}  // namespace

OrderedJson encode_row_count_result(const RowCountResult& r) {
    OrderedJson j = OrderedJson::object();
    j["count"] = r.count;
    j["is_estimate"] = r.is_estimate;
    return j;
}

// Identifiers can't be bound as parameters, so they are quoted into the text: public and my"t give
// SELECT COUNT(*) FROM "public"."my""t".
std::string pg_exact_count_sql(const std::string& schema, const std::string& table) {
    return "SELECT COUNT(*) FROM " + quote_name(DbType::postgres, schema) + "." + quote_name(DbType::postgres, table);
}

// The name has no schema part, so SQLite's own name resolution picks the database that holds the
// table.
std::string sqlite_count_sql(const std::string& table) { return "SELECT COUNT(*) FROM " + quote_name(DbType::sqlite, table); }

runtime::awaitable<Result<std::int64_t>> get_table_row_count_postgres(PostgresClient client, std::string schema,
                                                                      std::string table, bool exact) {
    const char* prefix = exact ? "Failed to get exact row count: " : "Failed to get row count: ";
    Result<CollectedRows> res = fail("no answer");
    if (exact) {
        // The exact count waits for another session's table lock a bounded time only: a procedure
        // of several statements, on a blocking worker.
        auto work = [client, sql = pg_exact_count_sql(schema, table)]() { return pg_read_lock_bounded(client, sql); };
        res = co_await runtime::offload(std::move(work));
    } else {
        std::vector<Json> names{std::move(schema), std::move(table)};
        auto collect = pg_collect(client, PG_ESTIMATE_SQL, std::move(names));
        res = co_await std::move(collect);
    }
    if (!res) co_return prefixed(prefix, std::move(res).take_error());
    if (res->rows.empty()) co_return fail(std::string(prefix) + NO_ROW_TEXT);
    co_return cell_int64(res->rows.front(), 0);
}

runtime::awaitable<Result<std::int64_t>> get_table_row_count_mysql(MySqlPool pool, std::string schema,
                                                                   std::string table) {
    // Both names go as parameters of the one statement.
    auto answer = std::make_shared<CollectedRows>();
    StatementRun run;
    run.sql = MYSQL_ESTIMATE_SQL;
    run.params = {Json(std::move(schema)), Json(std::move(table))};
    // Both stages get the same prefix, so an error from the run already carries it and is passed
    // on unchanged below. Errors from mysql_table_rows have none and get it added there.
    run.prepare_prefix = "Failed to get row count: ";
    run.run_prefix = "Failed to get row count: ";
    auto ran = co_await mysql_run(pool, std::move(run), collect_rows(*answer));
    if (!ran) co_return std::move(ran).take_error();
    auto rows = mysql_table_rows(*answer);
    if (!rows) co_return prefixed("Failed to get row count: ", std::move(rows).take_error());
    // The server's unsigned statistic, carried as the answer's signed count.
    co_return static_cast<std::int64_t>(*rows);
}

runtime::awaitable<Result<std::int64_t>> get_table_row_count_sqlite(SqlitePool pool, std::string table) {
    const std::string prefix = "Failed to get row count: ";
    CollectedRows counted;
    // The table name is already in the text, so the parameter list is empty. The prefix is given
    // twice, for the prepare and the run stage.
    StatementRun run{sqlite_count_sql(table), {}, ALL_ROWS, prefix, prefix};
    auto ran = co_await sqlite_run(pool, std::move(run), collect_rows(counted));
    if (!ran) co_return std::move(ran).take_error();
    if (counted.rows.empty()) co_return fail(prefix + NO_ROW_TEXT);
    const auto& row = counted.rows.front();
    // A row without cells and a cell of another kind both end as a null pointer, so one test
    // covers them.
    const auto* n = row.empty() ? nullptr : std::get_if<std::int64_t>(&row.front());
    if (!n) co_return fail(prefix + "column 0 is not an integer");
    co_return *n;
}

}  // namespace tessiva
