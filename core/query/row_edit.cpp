/*
 * Runs statements whose values travel as bound parameters, on whichever engine the connection
 * uses. The builder grows the SQL, its parameter list and the readable log form in step. A
 * finished statement takes either the single-row path, which tells how many rows matched and
 * whether the change was applied, or the plain path, which answers only a count. Both share one
 * copy of their input among the engine handlers.
 */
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

// The change in a transaction (or a savepoint of the session's open one) with its lock waits
// bounded; see pg_single_row_change.
Result<EditCount> run_pg_single(const PostgresClient& c, const SingleRowEdit& e) {
    auto n = pg_single_row_change(c, e.change.sql, e.change.params);
    // Matching several rows is not an error here: three matches come back as a success with
    // `matched` 3 and `applied` false, so callers must check both.
    if (!n) return std::move(n).take_error();
    return EditCount{n->matched, n->applied};
}

// The change kept to one row by SQLite's own procedure (a savepoint rolled back past one row).
runtime::awaitable<Result<EditCount>> run_sqlite_single(SqlitePool pool, std::shared_ptr<const SingleRowEdit> e) {
    auto n = co_await sqlite_single_row_change(pool, e->change.sql, e->change.params);
    if (!n) co_return std::move(n).take_error();
    co_return EditCount{n->matched, n->applied};
}

// The change through MySQL's edit procedure (session checks, one row at most, bounded lock waits).
runtime::awaitable<Result<EditCount>> run_mysql_single(MySqlPool pool, std::shared_ptr<const SingleRowEdit> e) {
    // The fields are filled by position and several neighbours are strings, so a swapped schema
    // and table would still compile.
    MySqlRowChange change{e->change.sql, e->change.params, e->count.sql, e->count.params,
                          e->table_ref,  e->schema,        e->table};
    auto n = co_await mysql_single_row_change(pool, std::move(change));
    if (!n) co_return std::move(n).take_error();
    co_return EditCount{n->matched, n->applied};
}

}  // namespace

runtime::awaitable<Result<EditCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit) {
    auto e = std::make_shared<const SingleRowEdit>(edit);
    // The handlers are named before the co_await because GCC 12 destroys temporaries made inside
    // such an expression twice.
    auto pg = [e](const PostgresClient& client) { return run_pg_single(client, *e); };
    auto my = [e](const MySqlPool& pool) { return run_mysql_single(pool, e); };
    auto lite = [e](const SqlitePool& pool) { return run_sqlite_single(pool, e); };
    auto result = co_await with_session(db, pg, my, lite);
    co_return result;
}

runtime::awaitable<Result<std::uint64_t>> execute_bound(DbConnection& db, const BoundStatement& stmt) {
    auto st = std::make_shared<const BoundStatement>(stmt);
    auto pg = [st](const PostgresClient& client) { return run_pg(client, st); };
    auto my = [st](const MySqlPool& pool) { return mysql_bound_change(pool, st->sql, st->params); };
    auto lite = [st](const SqlitePool& pool) { return sqlite_row_edit(pool, st->sql, st->params); };
    auto result = co_await with_session(db, pg, my, lite);
    co_return result;
}

}  // namespace tessiva
