#include "core/schema/row_count.hpp"

#include <memory>

#include "core/connections/with_session.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/runtime/runtime.hpp"
#include "core/schema/cell_reads.hpp"
#include "platform/pg/pg_row_change.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

const char* PG_ESTIMATE_SQL = R"(SELECT c.reltuples::bigint AS estimate
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relname = $2)";

const char* MYSQL_ESTIMATE_SQL =
    "SELECT TABLE_ROWS FROM information_schema.tables WHERE table_schema = ? AND table_name = ?";

const char* NO_ROW_TEXT = "the statement returned no row";

bool is_mysql_integer(enum_field_types t) {
    return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_LONG ||
           t == MYSQL_TYPE_LONGLONG;
}

// Reads the one unsigned value of the estimate statement with both names bound as parameters.
Result<std::uint64_t> mysql_table_rows(MYSQL* conn, const std::string& schema, const std::string& table) {
    MySqlStmtPtr st(mysql_stmt_init(conn));
    if (!st) return mysql_failure(conn);
    std::string_view sql = MYSQL_ESTIMATE_SQL;
    if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) return mysql_stmt_failure(st.get());

    unsigned long lengths[2] = {static_cast<unsigned long>(schema.size()), static_cast<unsigned long>(table.size())};
    MYSQL_BIND params[2] = {};
    params[0].buffer_type = MYSQL_TYPE_STRING;
    params[0].buffer = const_cast<char*>(schema.data());
    params[0].buffer_length = lengths[0];
    params[0].length = &lengths[0];
    params[1].buffer_type = MYSQL_TYPE_STRING;
    params[1].buffer = const_cast<char*>(table.data());
    params[1].buffer_length = lengths[1];
    params[1].length = &lengths[1];
    if (mysql_stmt_bind_param(st.get(), params) != 0) return mysql_stmt_failure(st.get());
    if (mysql_stmt_execute(st.get()) != 0) return mysql_stmt_failure(st.get());

    MYSQL_RES* meta = mysql_stmt_result_metadata(st.get());
    if (!meta) return mysql_stmt_failure(st.get());
    MYSQL_FIELD* field = mysql_fetch_field_direct(meta, 0);
    enum_field_types type = field ? field->type : MYSQL_TYPE_NULL;
    mysql_free_result(meta);

    unsigned long long value = 0;
    my_bool is_null = 0, error = 0;
    MYSQL_BIND out = {};
    out.buffer_type = MYSQL_TYPE_LONGLONG;
    out.buffer = &value;
    out.is_unsigned = 1;
    out.is_null = &is_null;
    out.error = &error;
    if (mysql_stmt_bind_result(st.get(), &out) != 0) return mysql_stmt_failure(st.get());
    if (mysql_stmt_store_result(st.get()) != 0) return mysql_stmt_failure(st.get());
    int rc = mysql_stmt_fetch(st.get());
    if (rc == MYSQL_NO_DATA) return fail(NO_ROW_TEXT);
    if (rc == 1) return mysql_stmt_failure(st.get());
    if (!is_mysql_integer(type)) return fail("column 0 is not an unsigned integer");
    if (is_null) return fail("unexpected null value in column 0");
    if (rc == MYSQL_DATA_TRUNCATED || error) return fail("column 0 does not fit an unsigned 64-bit integer");
    return static_cast<std::uint64_t>(value);
}

}  // namespace

OrderedJson encode_row_count_result(const RowCountResult& r) {
    OrderedJson j = OrderedJson::object();
    j["count"] = r.count;
    j["is_estimate"] = r.is_estimate;
    return j;
}

std::string pg_exact_count_sql(const std::string& schema, const std::string& table) {
    return "SELECT COUNT(*) FROM " + quote_name(DbType::postgres, schema) + "." + quote_name(DbType::postgres, table);
}

std::string sqlite_count_sql(const std::string& table) { return "SELECT COUNT(*) FROM " + quote_name(DbType::sqlite, table); }

Result<std::int64_t> get_table_row_count_postgres_blocking(const PostgresClient& client, const std::string& schema,
                                                           const std::string& table, bool exact) {
    const char* prefix = exact ? "Failed to get exact row count: " : "Failed to get row count: ";
    // The exact count waits for another session's table lock a bounded time only.
    auto res = exact ? pg_read_lock_bounded(client, pg_exact_count_sql(schema, table))
                     : pg_collect_wait(client, PG_ESTIMATE_SQL, {schema, table});
    if (!res) return prefixed(prefix, std::move(res).take_error());
    if (res->rows.empty()) return fail(std::string(prefix) + NO_ROW_TEXT);
    return cell_int64(res->rows.front(), 0);
}

Result<std::int64_t> get_table_row_count_mysql_blocking(MYSQL* conn, const std::string& schema,
                                                        const std::string& table) {
    auto rows = mysql_table_rows(conn, schema, table);
    if (!rows) return prefixed("Failed to get row count: ", std::move(rows).take_error());
    // The server's unsigned statistic, carried as the answer's signed count.
    return static_cast<std::int64_t>(*rows);
}

runtime::awaitable<Result<std::int64_t>> get_table_row_count_postgres(PostgresClient client, std::string schema,
                                                                      std::string table, bool exact) {
    auto names = std::make_shared<const std::pair<std::string, std::string>>(std::move(schema), std::move(table));
    auto work = [names, exact](const PostgresClient& c) {
        return get_table_row_count_postgres_blocking(c, names->first, names->second, exact);
    };
    co_return co_await with_session(client, work);
}

runtime::awaitable<Result<std::int64_t>> get_table_row_count_mysql(MySqlPool pool, std::string schema,
                                                                   std::string table) {
    auto names = std::make_shared<const std::pair<std::string, std::string>>(std::move(schema), std::move(table));
    auto work = [names](MYSQL* conn) { return get_table_row_count_mysql_blocking(conn, names->first, names->second); };
    co_return co_await with_session(pool, "Failed to get row count: ", work);
}

runtime::awaitable<Result<std::int64_t>> get_table_row_count_sqlite(SqlitePool pool, std::string table) {
    const std::string prefix = "Failed to get row count: ";
    CollectedRows counted;
    StatementRun run{sqlite_count_sql(table), {}, ALL_ROWS, prefix, prefix};
    auto ran = co_await sqlite_run(pool, std::move(run), collect_rows(counted));
    if (!ran) co_return std::move(ran).take_error();
    if (counted.rows.empty()) co_return fail(prefix + NO_ROW_TEXT);
    const auto& row = counted.rows.front();
    const auto* n = row.empty() ? nullptr : std::get_if<std::int64_t>(&row.front());
    if (!n) co_return fail(prefix + "column 0 is not an integer");
    co_return *n;
}

}  // namespace tessiva
