#include "platform/mysql/mysql_row_change.hpp"

#include <memory>
#include <utility>

#include "base/statement.hpp"
#include "platform/mysql/mysql_c.hpp"

namespace tessiva {

namespace {

// The longest an edit waits for another session's row or table lock.
constexpr unsigned long kEditLockWaitSeconds = 10;
constexpr unsigned int ER_LOCK_WAIT_TIMEOUT_NO = 1205;
constexpr const char* kSavepoint = "tessiva_row_edit";

// A lock wait that ran out, in words the user can act on.
Error row_locked(unsigned long waited_seconds) {
    return fail(ErrorKind::timeout, "The row is locked by another session (waited " + std::to_string(waited_seconds) +
                                        " s); try again when that session has finished");
}

// One statement of the procedure through the runner; a lock wait that ran out reads as such.
Result<RunOutcome> exec(MYSQL* c, std::string sql, std::vector<Json> params = {}, CollectedRows* rows = nullptr) {
    StatementRun run;
    run.sql = std::move(sql);
    run.params = std::move(params);
    CollectedRows ignored;
    RowSink sink = collect_rows(rows ? *rows : ignored);
    MySqlRunDetail detail;
    detail.describe = false;
    auto ran = mysql_run_on(c, run, sink, detail);
    if (!ran && detail.error_code == ER_LOCK_WAIT_TIMEOUT_NO) return row_locked(kEditLockWaitSeconds);
    return ran;
}

Result<std::uint64_t> exec_affected(MYSQL* c, const std::string& sql, const std::vector<Json>& params) {
    auto ran = exec(c, sql, params);
    if (!ran) return std::move(ran).take_error();
    return ran->affected;
}

// Whether the table's storage engine can roll back; a name the catalogue does not list as a
// base table (a view, say) counts as not, so the locked count guards it.
Result<bool> transactional(MYSQL* c, const MySqlRowChange& e) {
    CollectedRows rows;
    auto ran = exec(c,
                    "SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
                    "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                    "WHERE t.TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND t.TABLE_NAME = ? LIMIT 1",
                    {Json(e.schema), Json(e.table)}, &rows);
    if (!ran) return std::move(ran).take_error();
    if (rows.rows.empty() || rows.rows[0].empty()) return false;
    const auto* text = std::get_if<std::string>(&rows.rows[0][0]);
    return text && *text == "YES";
}

// The change inside the session's open transaction (under a savepoint) or a transaction of its own.
Result<RowChangeCount> run_transactional(MYSQL* c, const MySqlRowChange& e, bool nested) {
    const std::string sp = kSavepoint;
    auto begin = exec(c, nested ? "SAVEPOINT " + sp : "START TRANSACTION");
    if (!begin) return std::move(begin).take_error();
    auto n = exec_affected(c, e.change_sql, e.change_params);
    if (!n || *n > 1) {
        Result<void> undo;
        if (nested) {
            auto back = exec(c, "ROLLBACK TO SAVEPOINT " + sp);
            if (!back) undo = std::move(back).take_error();
            else if (auto rel = exec(c, "RELEASE SAVEPOINT " + sp); !rel) undo = std::move(rel).take_error();
        } else if (auto back = exec(c, "ROLLBACK"); !back) {
            undo = std::move(back).take_error();
        }
        if (!n) return std::move(n).take_error();
        if (!undo) return std::move(undo).take_error();
        return RowChangeCount{*n, false};
    }
    auto keep = exec(c, nested ? "RELEASE SAVEPOINT " + sp : "COMMIT");
    if (!keep) return std::move(keep).take_error();
    return RowChangeCount{*n, true};
}

// Releases the edit's table lock on every way out; a lock that cannot be released (or an
// exception) closes the connection rather than hand it out locked.
struct TableLockGuard {
    MySqlLease& lease;
    bool released = false;
    Result<void> release() {
        released = true;
        auto r = exec(lease.get(), "UNLOCK TABLES");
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

// A count answered as an integer cell.
std::uint64_t count_of(const CollectedRows& rows) {
    if (rows.rows.empty() || rows.rows[0].empty()) return 0;
    const Cell& v = rows.rows[0][0];
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
    return 0;
}

// No rollback here: count under a write lock, so no other session adds a match in between.
Result<RowChangeCount> run_locked(MySqlLease& lease, const MySqlRowChange& e) {
    MYSQL* c = lease.get();
    auto lock = exec(c, "LOCK TABLES " + e.table_ref + " WRITE");
    if (!lock) return std::move(lock).take_error();
    TableLockGuard guard{lease};
    auto locked = [&]() -> Result<RowChangeCount> {
        CollectedRows counted;
        auto ran = exec(c, e.count_sql, e.count_params, &counted);
        if (!ran) return std::move(ran).take_error();
        const std::uint64_t matched = count_of(counted);
        if (matched > 1) return RowChangeCount{matched, false};
        auto n = exec_affected(c, e.change_sql, e.change_params);
        if (!n) return std::move(n).take_error();
        return RowChangeCount{*n, true};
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
    auto bounded = [](unsigned long current) { return current > kEditLockWaitSeconds ? kEditLockWaitSeconds : current; };
    if (auto set = mysql_set_lock_waits(lease.get(), bounded(state.innodb_lock_wait), bounded(state.lock_wait)); !set)
        return std::move(set).take_error();
    auto done = work();
    if (auto restore = mysql_set_lock_waits(lease.get(), state.innodb_lock_wait, state.lock_wait); !restore) {
        lease.mark_broken();
        if (done) return std::move(restore).take_error();
    }
    return done;
}

Result<RowChangeCount> run_single(MySqlLease& lease, const MySqlRowChange& e) {
    MYSQL* c = lease.get();
    // Also re-pins utf8mb4 when a statement of the user's changed the character set.
    auto state = mysql_session_state(c, e.schema);
    if (!state) return std::move(state).take_error();
    // Our START TRANSACTION or LOCK TABLES would release the user's table locks.
    if (state->tables_locked)
        return fail(ErrorKind::invalid_argument,
                    "This session holds table locks (LOCK TABLES); run UNLOCK TABLES first, then edit the row");
    auto can_roll_back = transactional(c, e);
    if (!can_roll_back) return std::move(can_roll_back).take_error();
    // Without rollback the edit needs LOCK TABLES, which would commit the user's transaction.
    if (!*can_roll_back && state->in_transaction)
        return fail(ErrorKind::invalid_argument,
                    "This table cannot roll back (MyISAM, Aria) and the session has an open transaction; run COMMIT "
                    "or ROLLBACK first, then edit the row");
    return with_bounded_lock_waits(lease, *state, [&] {
        return *can_roll_back ? run_transactional(c, e, state->in_transaction) : run_locked(lease, e);
    });
}

}  // namespace

runtime::awaitable<Result<RowChangeCount>> mysql_single_row_change(const MySqlPool& pool, MySqlRowChange change) {
    auto e = std::make_shared<const MySqlRowChange>(std::move(change));
    auto work = [e](MySqlLease& lease) { return run_single(lease, *e); };
    co_return co_await mysql_with_lease(pool, "", std::move(work));
}

runtime::awaitable<Result<std::uint64_t>> mysql_bound_change(const MySqlPool& pool, std::string sql,
                                                             std::vector<Json> params) {
    auto st = std::make_shared<const std::pair<std::string, std::vector<Json>>>(std::move(sql), std::move(params));
    auto work = [st](MySqlLease& lease) -> Result<std::uint64_t> {
        auto state = mysql_session_state(lease.get(), "");
        if (!state) return std::move(state).take_error();
        return with_bounded_lock_waits(lease, *state, [&] { return exec_affected(lease.get(), st->first, st->second); });
    };
    co_return co_await mysql_with_lease(pool, "", std::move(work));
}

}  // namespace tessiva
