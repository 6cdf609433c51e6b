#include "core/query/row_edit.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "core/connections/with_session.hpp"
#include "core/query/sql_text.hpp"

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

// Binds each value by its kind so integers stay exact (64-bit, signed or unsigned).
Result<std::uint64_t> run_mysql(MYSQL* conn, const BoundStatement& stmt) {
    MySqlStmtPtr st(mysql_stmt_init(conn));
    if (!st) return fail(mysql_error(conn));
    if (mysql_stmt_prepare(st.get(), stmt.sql.data(), stmt.sql.size()) != 0) return fail(mysql_stmt_error(st.get()));
    const std::size_t n = stmt.params.size();
    std::vector<MYSQL_BIND> binds(n);
    std::vector<std::string> texts(n);
    std::vector<long long> ints(n);
    std::vector<double> doubles(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& v = stmt.params[i];
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        switch (v.type()) {
            case Json::value_t::null:
                b.buffer_type = MYSQL_TYPE_NULL;
                nulls[i] = 1;
                b.is_null = &nulls[i];
                break;
            case Json::value_t::boolean:
                ints[i] = v.get<bool>() ? 1 : 0;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case Json::value_t::number_integer:
                ints[i] = v.get<std::int64_t>();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case Json::value_t::number_unsigned:
                ints[i] = static_cast<long long>(v.get<std::uint64_t>());
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.is_unsigned = 1;
                b.buffer = &ints[i];
                break;
            case Json::value_t::number_float:
                doubles[i] = v.get<double>();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles[i];
                break;
            default:
                texts[i] = *param_text(v);
                lengths[i] = texts[i].size();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = texts[i].data();
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
                break;
        }
    }
    if (n > 0 && mysql_stmt_bind_param(st.get(), binds.data()) != 0) return fail(mysql_stmt_error(st.get()));
    if (mysql_stmt_execute(st.get()) != 0) return fail(mysql_stmt_error(st.get()));
    auto affected = mysql_stmt_affected_rows(st.get());
    if (affected == static_cast<my_ulonglong>(-1)) return fail(mysql_stmt_error(st.get()));
    return static_cast<std::uint64_t>(affected);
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
        if (!step) return std::move(step).take_error();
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
    auto n = run_sqlite(db, e.change);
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

// The first cell of a one-row answer, or nullopt.
Result<std::optional<std::string>> mysql_scalar(MYSQL* conn, std::string_view sql) {
    auto r = mysql_query_all(conn, sql);
    if (!r) return std::move(r).take_error();
    if (r->rows.empty() || r->rows[0].empty()) return std::optional<std::string>{};
    return r->rows[0][0];
}

// Whether the table's storage engine can roll back; a name the catalogue does not list as a
// base table (a view, say) counts as not, so the locked count guards it.
Result<bool> mysql_transactional(MYSQL* conn, const SingleRowEdit& e) {
    auto set = mysql_exec_params(conn,
                                 "SET @tessiva_row_edit_tx = (SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
                                 "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                                 "WHERE t.TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND t.TABLE_NAME = ? LIMIT 1)",
                                 {e.schema, e.table});
    if (!set) return std::move(set).take_error();
    auto tx = mysql_scalar(conn, "SELECT @tessiva_row_edit_tx");
    if (!tx) return std::move(tx).take_error();
    return tx->has_value() && **tx == "YES";
}

Result<EditCount> run_mysql_single(MYSQL* conn, const SingleRowEdit& e) {
    auto transactional = mysql_transactional(conn, e);
    if (!transactional) return std::move(transactional).take_error();
    if (*transactional) {
        auto begin = mysql_query_all(conn, "START TRANSACTION");
        if (!begin) return std::move(begin).take_error();
        auto n = run_mysql(conn, e.change);
        if (!n || *n > 1) {
            auto undo = mysql_query_all(conn, "ROLLBACK");
            if (!n) return std::move(n).take_error();
            if (!undo) return std::move(undo).take_error();
            return EditCount{*n, false};
        }
        auto keep = mysql_query_all(conn, "COMMIT");
        if (!keep) return std::move(keep).take_error();
        return EditCount{*n, true};
    }
    // No rollback here: count under a write lock, so no other session adds a match in between.
    auto lock = mysql_query_all(conn, "LOCK TABLES " + e.table_ref + " WRITE");
    if (!lock) return std::move(lock).take_error();
    auto locked = [&]() -> Result<EditCount> {
        BoundStatement count{"SET @tessiva_row_edit_n = (" + e.count.sql + ")", e.count.shown, e.count.params};
        auto set = run_mysql(conn, count);
        if (!set) return std::move(set).take_error();
        auto text = mysql_scalar(conn, "SELECT @tessiva_row_edit_n");
        if (!text) return std::move(text).take_error();
        const std::uint64_t matched = text->has_value() ? std::stoull(**text) : 0;
        if (matched > 1) return EditCount{matched, false};
        auto n = run_mysql(conn, e.change);
        if (!n) return std::move(n).take_error();
        return EditCount{*n, true};
    }();
    auto unlock = mysql_query_all(conn, "UNLOCK TABLES");
    if (!locked) return locked;
    if (!unlock) return std::move(unlock).take_error();
    return locked;
}

}  // namespace

runtime::awaitable<Result<EditCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit) {
    auto e = std::make_shared<const SingleRowEdit>(edit);
    auto pg = [e](const PostgresClient& client) { return run_pg_single(client, *e); };
    auto my = [e](MYSQL* conn) { return run_mysql_single(conn, *e); };
    auto lite = [e](sqlite3* conn) { return run_sqlite_single(conn, *e); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

runtime::awaitable<Result<std::uint64_t>> execute_bound(DbConnection& db, const BoundStatement& stmt) {
    auto st = std::make_shared<const BoundStatement>(stmt);
    auto pg = [st](const PostgresClient& client) { return run_pg(client, *st); };
    auto my = [st](MYSQL* conn) { return run_mysql(conn, *st); };
    auto lite = [st](sqlite3* conn) { return run_sqlite(conn, *st); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

}  // namespace tessiva
