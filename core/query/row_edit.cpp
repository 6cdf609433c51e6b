#include "core/query/row_edit.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "core/connections/with_session.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/mysql/mysql_row_change.hpp"

namespace tessiva {

void StatementBuilder::add_value(const Json& value) {
    stmt.params.push_back(value);
    if (db_type == DbType::postgres) stmt.sql += "$" + std::to_string(stmt.params.size());
    else stmt.sql += "?";
    stmt.shown += json_to_sql_value(db_type, value);
}

namespace {

// A parameter's text: what the literal would have said, without the quoting.
std::optional<std::string> param_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return std::nullopt;
        case Json::value_t::boolean: return std::string(v.get<bool>() ? "true" : "false");
        case Json::value_t::string: return v.get<std::string>();
        default: return to_json_text(v);
    }
}

Result<std::uint64_t> run_pg(const PostgresClient& c, const BoundStatement& stmt) {
    std::vector<PgParam> params;
    params.reserve(stmt.params.size());
    for (const auto& v : stmt.params) params.push_back(param_text(v));
    auto r = pg_exec(c, stmt.sql, params);
    if (!r) return std::move(r).take_error();
    return pg_affected_rows(r->get());
}

// SQLite waits its connections' busy time-out for another connection's write lock.
constexpr unsigned long kSqliteBusySeconds = 5;

// A lock wait that ran out, in words the user can act on.
Error row_locked(unsigned long waited_seconds) {
    return fail(ErrorKind::timeout, "The row is locked by another session (waited " + std::to_string(waited_seconds) +
                                        " s); try again when that session has finished");
}

Result<std::uint64_t> run_sqlite(sqlite3* db, const BoundStatement& stmt) {
    auto prepared = sqlite_prepare(db, stmt.sql);
    if (!prepared) return std::move(prepared).take_error();
    sqlite3_stmt* st = prepared->get();
    for (std::size_t i = 0; i < stmt.params.size(); ++i) {
        const Json& v = stmt.params[i];
        int idx = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (v.type()) {
            case Json::value_t::null: rc = sqlite3_bind_null(st, idx); break;
            case Json::value_t::boolean: rc = sqlite3_bind_int64(st, idx, v.get<bool>() ? 1 : 0); break;
            case Json::value_t::number_integer: rc = sqlite3_bind_int64(st, idx, v.get<std::int64_t>()); break;
            // Beyond SQLite's integer range the literal would have been read as a real too.
            case Json::value_t::number_unsigned: {
                auto u = v.get<std::uint64_t>();
                rc = u <= static_cast<std::uint64_t>(INT64_MAX) ? sqlite3_bind_int64(st, idx, static_cast<std::int64_t>(u))
                                                               : sqlite3_bind_double(st, idx, static_cast<double>(u));
                break;
            }
            case Json::value_t::number_float: rc = sqlite3_bind_double(st, idx, v.get<double>()); break;
            default: {
                std::string t = *param_text(v);
                rc = sqlite3_bind_text(st, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
    }
    for (;;) {
        auto step = sqlite_step(db, st);
        if (!step) {
            // Busy past the connection's busy time-out: another connection holds the write lock.
            if (step.error_kind() == ErrorKind::timeout) return row_locked(kSqliteBusySeconds);
            return std::move(step).take_error();
        }
        if (!*step) break;
    }
    return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

constexpr const char* kSavepoint = "tessiva_row_edit";

// The change in a transaction (or a savepoint of the session's open one) with its lock waits
// bounded; see pg_single_row_change.
Result<EditCount> run_pg_single(const PostgresClient& c, const SingleRowEdit& e) {
    std::vector<PgParam> params;
    params.reserve(e.change.params.size());
    for (const auto& v : e.change.params) params.push_back(param_text(v));
    auto n = pg_single_row_change(c, e.change.sql, params);
    if (!n) return std::move(n).take_error();
    return EditCount{n->matched, n->applied};
}

// A savepoint opens a transaction of its own when none is open and nests inside one otherwise.
Result<EditCount> run_sqlite_single(sqlite3* db, const SingleRowEdit& e) {
    const std::string sp = kSavepoint;
    auto begin = sqlite_exec(db, "SAVEPOINT " + sp);
    if (!begin) return std::move(begin).take_error();
    Result<std::uint64_t> n;
    try {
        n = run_sqlite(db, e.change);
    } catch (...) {
        // The connection stays in the pool: it must not stay inside the edit's savepoint.
        (void)sqlite_exec(db, "ROLLBACK TO " + sp);
        (void)sqlite_exec(db, "RELEASE " + sp);
        throw;
    }
    if (!n || *n > 1) {
        auto undo = sqlite_exec(db, "ROLLBACK TO " + sp);
        auto release = sqlite_exec(db, "RELEASE " + sp);
        if (!n) return std::move(n).take_error();
        if (!undo) return std::move(undo).take_error();
        if (!release) return std::move(release).take_error();
        return EditCount{*n, false};
    }
    auto keep = sqlite_exec(db, "RELEASE " + sp);
    if (!keep) return std::move(keep).take_error();
    return EditCount{*n, true};
}

// The change through MySQL's edit procedure (session checks, one row at most, bounded lock waits).
runtime::awaitable<Result<EditCount>> run_mysql_single(MySqlPool pool, std::shared_ptr<const SingleRowEdit> e) {
    MySqlRowChange change{e->change.sql, e->change.params, e->count.sql, e->count.params,
                          e->table_ref,  e->schema,        e->table};
    auto n = co_await mysql_single_row_change(pool, std::move(change));
    if (!n) co_return std::move(n).take_error();
    co_return EditCount{n->matched, n->applied};
}

}  // namespace

runtime::awaitable<Result<EditCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit) {
    auto e = std::make_shared<const SingleRowEdit>(edit);
    auto pg = [e](const PostgresClient& client) { return run_pg_single(client, *e); };
    auto my = [e](const MySqlPool& pool) { return run_mysql_single(pool, e); };
    auto lite = [e](sqlite3* conn) { return run_sqlite_single(conn, *e); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

runtime::awaitable<Result<std::uint64_t>> execute_bound(DbConnection& db, const BoundStatement& stmt) {
    auto st = std::make_shared<const BoundStatement>(stmt);
    auto pg = [st](const PostgresClient& client) { return run_pg(client, *st); };
    auto my = [st](const MySqlPool& pool) { return mysql_bound_change(pool, st->sql, st->params); };
    auto lite = [st](sqlite3* conn) { return run_sqlite(conn, *st); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

}  // namespace tessiva
