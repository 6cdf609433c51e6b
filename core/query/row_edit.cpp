#include "core/query/row_edit.hpp"

#include <memory>

#include "core/connections/with_session.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/mysql/mysql_row_change.hpp"
#include "platform/pg/pg_row_change.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_row_change.hpp"

namespace tessiva {

void StatementBuilder::add_value(const Json& value) {
    // The value is stored first so that the list's size is its placeholder number, counted from 1:
    // the second value added becomes $2.
    stmt.params.push_back(value);
    if (db_type == DbType::postgres) stmt.sql += "$" + std::to_string(stmt.params.size());
    else stmt.sql += "?";
    stmt.shown += json_to_sql_value(db_type, value);
}

namespace {

runtime::awaitable<Result<std::uint64_t>> run_pg(PostgresClient c, std::shared_ptr<const BoundStatement> stmt) {
    // The empty strings are the error prefixes, so the driver's text gets nothing put in front of
    // it.
    StatementRun run{stmt->sql, stmt->params, ALL_ROWS, "", ""};
    CollectedRows rows;
    auto ran = co_await pg_run(c, std::move(run), collect_rows(rows));
    if (!ran) co_return std::move(ran).take_error();
    co_return ran->affected;
}

// The change through MySQL's edit procedure (session checks, one row at most, bounded lock waits).
runtime::awaitable<Result<RowChangeCount>> run_mysql_single(MySqlPool pool, std::shared_ptr<const SingleRowEdit> e) {
    MySqlRowChange change{e->change.sql, e->change.params, e->count.sql, e->count.params,
                          e->table_ref,  e->schema,        e->table};
    co_return co_await mysql_single_row_change(pool, std::move(change));
}

}  // namespace

runtime::awaitable<Result<RowChangeCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit) {
    auto e = std::make_shared<const SingleRowEdit>(edit);
    // PostgreSQL's procedure blocks (with_session runs it on a blocking worker); see
    // pg_single_row_change for its transaction and bounded lock waits.
    auto pg = [e](const PostgresClient& client) { return pg_single_row_change(client, e->change.sql, e->change.params); };
    auto my = [e](const MySqlPool& pool) { return run_mysql_single(pool, e); };
    // SQLite keeps the change to one row with a savepoint rolled back past one row.
    auto lite = [e](const SqlitePool& pool) { return sqlite_single_row_change(pool, e->change.sql, e->change.params); };
    auto result = co_await with_session(db, pg, my, lite);
    co_return result;
}

runtime::awaitable<Result<std::uint64_t>> execute_insert(DbConnection& db, const BoundStatement& stmt) {
    auto st = std::make_shared<const BoundStatement>(stmt);
    auto pg = [st](const PostgresClient& client) { return run_pg(client, st); };
    auto my = [st](const MySqlPool& pool) { return mysql_bound_change(pool, st->sql, st->params); };
    auto lite = [st](const SqlitePool& pool) { return sqlite_row_edit(pool, st->sql, st->params); };
    auto result = co_await with_session(db, pg, my, lite);
    co_return result;
}

}  // namespace tessiva
