#include "core/query/row_edit.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "core/connections/with_session.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/pg/pg_row_change.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_row_change.hpp"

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

runtime::awaitable<Result<std::uint64_t>> run_pg(PostgresClient c, std::shared_ptr<const BoundStatement> stmt) {
    StatementRun run{stmt->sql, stmt->params, ALL_ROWS, "", ""};
    CollectedRows rows;
    auto ran = co_await pg_run(c, std::move(run), collect_rows(rows));
    if (!ran) co_return std::move(ran).take_error();
    co_return ran->affected;
}

// The longest an edit waits for another session's row or table lock on MySQL (SQLite waits its
// connections' busy time-out).
constexpr unsigned long kEditLockWaitSeconds = 10;
constexpr unsigned int ER_LOCK_WAIT_TIMEOUT_NO = 1205;

// A lock wait that ran out, in words the user can act on.
Error row_locked(unsigned long waited_seconds) {
    return fail(ErrorKind::timeout, "The row is locked by another session (waited " + std::to_string(waited_seconds) +
                                        " s); try again when that session has finished");
}

// A statement's failure with its kind, read before anything else runs on the connection.
Error edit_failure(MYSQL_STMT* st) {
    if (mysql_stmt_errno(st) == ER_LOCK_WAIT_TIMEOUT_NO) return row_locked(kEditLockWaitSeconds);
    return mysql_stmt_failure(st);
}

// Binds each value by its kind so integers stay exact (64-bit, signed or unsigned).
Result<std::uint64_t> run_mysql(MYSQL* conn, const BoundStatement& stmt) {
    MySqlStmtPtr st(mysql_stmt_init(conn));
    if (!st) return mysql_failure(conn);
    if (mysql_stmt_prepare(st.get(), stmt.sql.data(), stmt.sql.size()) != 0) return edit_failure(st.get());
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
    if (n > 0 && mysql_stmt_bind_param(st.get(), binds.data()) != 0) return edit_failure(st.get());
    if (mysql_stmt_execute(st.get()) != 0) return edit_failure(st.get());
    auto affected = mysql_stmt_affected_rows(st.get());
    if (affected == static_cast<my_ulonglong>(-1)) return edit_failure(st.get());
    return static_cast<std::uint64_t>(affected);
}

constexpr const char* kSavepoint = "tessiva_row_edit";

// The change in a transaction (or a savepoint of the session's open one) with its lock waits
// bounded; see pg_single_row_change.
Result<EditCount> run_pg_single(const PostgresClient& c, const SingleRowEdit& e) {
    auto n = pg_single_row_change(c, e.change.sql, e.change.params);
    if (!n) return std::move(n).take_error();
    return EditCount{n->matched, n->applied};
}

// The change kept to one row by SQLite's own procedure (a savepoint rolled back past one row).
runtime::awaitable<Result<EditCount>> run_sqlite_single(SqlitePool pool, std::shared_ptr<const SingleRowEdit> e) {
    auto n = co_await sqlite_single_row_change(pool, e->change.sql, e->change.params);
    if (!n) co_return std::move(n).take_error();
    co_return EditCount{n->matched, n->applied};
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

// The change inside the session's open transaction (under a savepoint) or a transaction of its own.
Result<EditCount> run_mysql_transactional(MYSQL* conn, const SingleRowEdit& e, bool nested) {
    const std::string sp = kSavepoint;
    auto begin = mysql_query_all(conn, nested ? "SAVEPOINT " + sp : "START TRANSACTION");
    if (!begin) return std::move(begin).take_error();
    auto n = run_mysql(conn, e.change);
    if (!n || *n > 1) {
        Result<void> undo;
        if (nested) {
            auto back = mysql_query_all(conn, "ROLLBACK TO SAVEPOINT " + sp);
            if (!back) undo = std::move(back).take_error();
            else if (auto rel = mysql_query_all(conn, "RELEASE SAVEPOINT " + sp); !rel) undo = std::move(rel).take_error();
        } else if (auto back = mysql_query_all(conn, "ROLLBACK"); !back) {
            undo = std::move(back).take_error();
        }
        if (!n) return std::move(n).take_error();
        if (!undo) return std::move(undo).take_error();
        return EditCount{*n, false};
    }
    auto keep = mysql_query_all(conn, nested ? "RELEASE SAVEPOINT " + sp : "COMMIT");
    if (!keep) return std::move(keep).take_error();
    return EditCount{*n, true};
}

// Releases the edit's table lock on every way out; a lock that cannot be released (or an
// exception) closes the connection rather than hand it out locked.
struct TableLockGuard {
    MySqlLease& lease;
    bool released = false;
    Result<void> release() {
        released = true;
        auto r = mysql_query_all(lease.get(), "UNLOCK TABLES");
        if (!r) {
            lease.mark_broken();
            return std::move(r).take_error();
        }
        return {};
    }
    ~TableLockGuard() {
        if (!released) lease.mark_broken();
    }
};

// No rollback here: count under a write lock, so no other session adds a match in between.
Result<EditCount> run_mysql_locked(MySqlLease& lease, const SingleRowEdit& e) {
    MYSQL* conn = lease.get();
    auto lock = mysql_query_all(conn, "LOCK TABLES " + e.table_ref + " WRITE");
    if (!lock) {
        if (mysql_errno(conn) == ER_LOCK_WAIT_TIMEOUT_NO) return row_locked(kEditLockWaitSeconds);
        return std::move(lock).take_error();
    }
    TableLockGuard guard{lease};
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
    auto unlock = guard.release();
    if (!locked) return locked;
    if (!unlock) return std::move(unlock).take_error();
    return locked;
}

// Runs `work` with the session's lock waits cut to the edit's bound, then gives the user's values
// back (a session that cannot have them back is closed rather than kept with the edit's).
template <class F>
std::invoke_result_t<F&> with_bounded_lock_waits(MySqlLease& lease, const MySqlSessionState& state, F work) {
    auto bounded = [](unsigned long current) {
        return current > kEditLockWaitSeconds ? kEditLockWaitSeconds : current;
    };
    if (auto set = mysql_set_lock_waits(lease.get(), bounded(state.innodb_lock_wait), bounded(state.lock_wait)); !set)
        return std::move(set).take_error();
    auto done = work();
    if (auto restore = mysql_set_lock_waits(lease.get(), state.innodb_lock_wait, state.lock_wait); !restore) {
        lease.mark_broken();
        if (done) return std::move(restore).take_error();
    }
    return done;
}

Result<EditCount> run_mysql_single(MySqlLease& lease, const SingleRowEdit& e) {
    MYSQL* conn = lease.get();
    // Also re-pins utf8mb4 when a statement of the user's changed the character set.
    auto state = mysql_session_state(conn, e.schema);
    if (!state) return std::move(state).take_error();
    // Our START TRANSACTION or LOCK TABLES would release the user's table locks.
    if (state->tables_locked)
        return fail(ErrorKind::invalid_argument,
                    "This session holds table locks (LOCK TABLES); run UNLOCK TABLES first, then edit the row");
    auto transactional = mysql_transactional(conn, e);
    if (!transactional) return std::move(transactional).take_error();
    // Without rollback the edit needs LOCK TABLES, which would commit the user's transaction.
    if (!*transactional && state->in_transaction)
        return fail(ErrorKind::invalid_argument,
                    "This table cannot roll back (MyISAM, Aria) and the session has an open transaction; run COMMIT "
                    "or ROLLBACK first, then edit the row");
    return with_bounded_lock_waits(lease, *state, [&] {
        return *transactional ? run_mysql_transactional(conn, e, state->in_transaction) : run_mysql_locked(lease, e);
    });
}

// A single statement (an insert) with the same pin and lock-wait bound as the other edits.
Result<std::uint64_t> run_mysql_edit(MySqlLease& lease, const BoundStatement& stmt) {
    auto state = mysql_session_state(lease.get(), "");
    if (!state) return std::move(state).take_error();
    return with_bounded_lock_waits(lease, *state, [&] { return run_mysql(lease.get(), stmt); });
}

}  // namespace

runtime::awaitable<Result<EditCount>> execute_single_row(DbConnection& db, const SingleRowEdit& edit) {
    auto e = std::make_shared<const SingleRowEdit>(edit);
    auto pg = [e](const PostgresClient& client) { return run_pg_single(client, *e); };
    auto my = [e](MySqlLease& lease) { return run_mysql_single(lease, *e); };
    auto lite = [e](const SqlitePool& pool) { return run_sqlite_single(pool, e); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

runtime::awaitable<Result<std::uint64_t>> execute_bound(DbConnection& db, const BoundStatement& stmt) {
    auto st = std::make_shared<const BoundStatement>(stmt);
    auto pg = [st](const PostgresClient& client) { return run_pg(client, st); };
    auto my = [st](MySqlLease& lease) { return run_mysql_edit(lease, *st); };
    auto lite = [st](const SqlitePool& pool) { return sqlite_row_edit(pool, st->sql, st->params); };
    auto result = co_await with_session(db, "", pg, my, lite);
    co_return result;
}

}  // namespace tessiva
