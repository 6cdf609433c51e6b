#include "platform/pg/pg_row_change.hpp"

#include <mutex>

#include "platform/pg/pg_c.hpp"

namespace tessiva {

namespace {

constexpr const char* LOCK_NOT_AVAILABLE = "55P03";  // lock_timeout ran out

// One statement with the session's io held by the caller; a failure's SQLSTATE in `sqlstate`.
Result<PgResultPtr> exec_locked(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params,
                                std::string* sqlstate = nullptr) {
    PgParamArrays pa(params);
    PgResultPtr r(PQexecParams(conn, sql.c_str(), pa.count(), nullptr, pa.data(), nullptr, nullptr, 0));
    if (!r) return pg_error(nullptr, conn);
    auto st = PQresultStatus(r.get());
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) return r;
    if (auto refused = pg_leave_copy(conn, r.get())) return fail(*refused);
    if (sqlstate) {
        const char* code = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        *sqlstate = code ? code : "";
    }
    return pg_error(r.get(), conn);
}

// Several statements in one round trip (the simple protocol); the last result or the first error.
Result<void> exec_script_locked(PGconn* conn, const std::string& sql) {
    PgResultPtr r(PQexec(conn, sql.c_str()));
    if (!r) return pg_error(nullptr, conn);
    auto st = PQresultStatus(r.get());
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) return {};
    return pg_error(r.get(), conn);
}

const std::string SAVEPOINT = "tessiva_row_edit";
const std::string LOCK_WAIT = "'" + std::to_string(PG_LOCK_WAIT_SECONDS) + "s'";

// A procedure's hold on the session: its I/O lock for the whole procedure, so no other statement
// comes between the procedure's own, and whether the user's transaction is open.
struct HeldSession {
    std::unique_lock<std::mutex> lock;
    PGconn* conn = nullptr;
    bool nested = false;
    std::vector<PgParam> params;
};

// Refuses a text or value holding a NUL before anything is sent, then takes the session ready
// for a statement (as the runner does).
Result<HeldSession> hold_session(const PostgresClient& c, std::string_view sql, const std::vector<Json>& values) {
    if (!c.session) return fail(ErrorKind::not_connected, "no session");
    if (pg_has_nul(sql)) return fail(ErrorKind::invalid_argument, PG_NUL_REFUSED);
    std::vector<PgParam> params = pg_param_texts(values);
    if (pg_params_have_nul(params)) return fail(ErrorKind::invalid_argument, PG_NUL_REFUSED);
    std::unique_lock lock(c.session->io);
    if (auto ready = pg_ready_locked(*c.session); !ready) return std::move(ready).take_error();
    PGconn* conn = c.session->conn;
    return HeldSession{std::move(lock), conn, PQtransactionStatus(conn) != PQTRANS_IDLE, std::move(params)};
}

}  // namespace

Result<RowChangeCount> pg_single_row_change(const PostgresClient& c, std::string_view sql, const std::vector<Json>& values) {
    ASSIGN_OR_RETURN(held, hold_session(c, sql, values));
    PGconn* conn = held->conn;
    const bool nested = held->nested;
    const std::vector<PgParam>& params = held->params;
    std::optional<std::string> users_wait;
    if (!nested) {
        if (auto b = exec_script_locked(conn, "BEGIN; SET LOCAL lock_timeout = " + LOCK_WAIT); !b) {
            if (PQtransactionStatus(conn) != PQTRANS_IDLE) (void)exec_script_locked(conn, "ROLLBACK");
            return std::move(b).take_error();
        }
    } else {
        // Inside the user's transaction: a savepoint, and the user's lock_timeout read first (the
        // select list is evaluated left to right) so it can be put back.
        auto b = exec_locked(conn, "SAVEPOINT " + SAVEPOINT, {});
        if (!b) return std::move(b).take_error();
        auto set = exec_locked(conn,
                               "SELECT current_setting('lock_timeout'), set_config('lock_timeout', " + LOCK_WAIT + ", true)",
                               {});
        if (!set) {
            (void)exec_script_locked(conn, "ROLLBACK TO SAVEPOINT " + SAVEPOINT + "; RELEASE SAVEPOINT " + SAVEPOINT);
            return std::move(set).take_error();
        }
        if (auto v = pg_cell(set->get(), 0, 0)) users_wait = std::string(*v);
    }
    // Undoes the change and ends what begin opened; the savepoint's rollback also undoes the
    // lock_timeout set inside it.
    auto undo = [&]() -> Result<void> {
        if (!nested) return exec_script_locked(conn, "ROLLBACK");
        return exec_script_locked(conn, "ROLLBACK TO SAVEPOINT " + SAVEPOINT + "; RELEASE SAVEPOINT " + SAVEPOINT);
    };
    std::string sqlstate;
    auto changed = exec_locked(conn, std::string(sql), params, &sqlstate);
    if (!changed) {
        Error e = std::move(changed).take_error();
        if (sqlstate == LOCK_NOT_AVAILABLE) e.text = PG_ROW_LOCKED_TEXT;
        (void)undo();
        return e;
    }
    const std::uint64_t n = pg_affected_rows(changed->get());
    if (n > 1) {
        if (auto u = undo(); !u) return std::move(u).take_error();
        return RowChangeCount{n, false};
    }
    if (!nested) {
        if (auto keep = exec_script_locked(conn, "COMMIT"); !keep) return std::move(keep).take_error();
        return RowChangeCount{n, true};
    }
    if (users_wait) {
        auto back = exec_locked(conn, "SELECT set_config('lock_timeout', $1, true)", {*users_wait});
        if (!back) {
            (void)undo();
            return std::move(back).take_error();
        }
    }
    if (auto keep = exec_script_locked(conn, "RELEASE SAVEPOINT " + SAVEPOINT); !keep) return std::move(keep).take_error();
    return RowChangeCount{n, true};
}

Result<CollectedRows> pg_read_lock_bounded(const PostgresClient& c, std::string_view sql, const std::vector<Json>& values) {
    ASSIGN_OR_RETURN(held, hold_session(c, sql, values));
    PGconn* conn = held->conn;
    const bool nested = held->nested;
    const std::vector<PgParam>& params = held->params;
    // Read-only: ended by a rollback either way, which also drops the lock_timeout set inside.
    const std::string open = nested ? "SAVEPOINT " + SAVEPOINT : std::string("BEGIN");
    const std::string close =
        nested ? "ROLLBACK TO SAVEPOINT " + SAVEPOINT + "; RELEASE SAVEPOINT " + SAVEPOINT : std::string("ROLLBACK");
    if (auto b = exec_script_locked(conn, open + "; SET LOCAL lock_timeout = " + LOCK_WAIT); !b) {
        if (!nested && PQtransactionStatus(conn) != PQTRANS_IDLE) (void)exec_script_locked(conn, "ROLLBACK");
        return std::move(b).take_error();
    }
    std::string sqlstate;
    auto r = exec_locked(conn, std::string(sql), params, &sqlstate);
    auto ended = exec_script_locked(conn, close);
    if (!r) {
        Error e = std::move(r).take_error();
        if (sqlstate == LOCK_NOT_AVAILABLE) e.text = PG_TABLE_LOCKED_TEXT;
        return e;
    }
    if (!ended) return std::move(ended).take_error();
    const PGresult* res = r->get();
    CollectedRows out;
    out.columns = pg_column_names(res);
    const auto types = pg_column_types(res);
    const PgDateTexts style = pg_date_texts_of(conn);
    const int n = PQntuples(res);
    out.rows.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        if (auto cells = pg_row_cells(res, i, types, out.rows[static_cast<std::size_t>(i)], style); !cells) return std::move(cells).take_error();
    return out;
}

}  // namespace tessiva
