#include "platform/sqlite/sqlite_row_change.hpp"

#include <memory>
#include <utility>

#include "platform/sqlite/sqlite_c.hpp"

namespace tessiva {

namespace {

constexpr const char* kSavepoint = "tessiva_row_edit";

// The statement, its rows (if any) read and dropped; busy past the busy time-out means another
// connection holds the write lock, said in words the user can act on.
Result<std::uint64_t> run_edit(sqlite3* db, const std::string& sql, const std::vector<Json>& params) {
    // No rows are kept, so rows an edit hands back are stepped over without being converted; the
    // empty prefixes leave SQLite's text bare.
    StatementRun run{sql, params, 0, "", ""};
    RowSink ignore{[](std::vector<std::string>) -> Result<void> { return {}; },
                   [](std::vector<Cell>&) -> Result<void> { return {}; }};
    bool stepping_failed = false;
    auto ran = sqlite_run_on(db, run, ignore, &stepping_failed);
    if (!ran) {
        // Only a timeout while stepping is put as a row lock; one raised while preparing or
        // binding keeps SQLite's own text.
        if (stepping_failed && ran.error_kind() == ErrorKind::timeout)
            return fail(ErrorKind::timeout, "The row is locked by another session (waited " +
                                                std::to_string(SQLITE_BUSY_SECONDS) +
                                                " s); try again when that session has finished");
        return std::move(ran).take_error();
    }
    return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

Result<RowChangeCount> single_row_change(sqlite3* db, const std::string& sql, const std::vector<Json>& params) {
    const std::string sp = kSavepoint;
    auto begin = sqlite_exec(db, "SAVEPOINT " + sp);
    if (!begin) return std::move(begin).take_error();
    Result<std::uint64_t> n;
    try {
        n = run_edit(db, sql, params);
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
        return RowChangeCount{*n, false};
    }
    auto keep = sqlite_exec(db, "RELEASE " + sp);
    if (!keep) return std::move(keep).take_error();
    return RowChangeCount{*n, true};
}

// Runs `work(sqlite3*)` on a blocking worker holding a connection of `pool` (an acquire failure
// answers the pool's text as it is).
template <class F>
runtime::awaitable<std::invoke_result_t<F&, sqlite3*>> on_connection(const SqlitePool& pool, F work) {
    using R = std::invoke_result_t<F&, sqlite3*>;
    auto lease = co_await sqlite_acquire(pool);
    if (!lease) {
        R failed = std::move(lease).take_error();
        co_return failed;
    }
    auto held = std::make_shared<SqliteLease>(std::move(lease).value());
    auto job = [held, work = std::move(work)]() mutable -> R { return work(held->get()); };
    auto answer = co_await runtime::offload(std::move(job));
    // The worker lets go of its copy of the lease only after posting the answer, which can be
    // after the caller has gone on: give the connection back before answering, so that the
    // caller's next statement finds this session idle instead of opening another one.
    held->reset();
    co_return answer;
}

}  // namespace

runtime::awaitable<Result<std::uint64_t>> sqlite_row_edit(const SqlitePool& pool, std::string sql,
                                                          std::vector<Json> params) {
    auto work = [sql = std::move(sql), params = std::move(params)](sqlite3* db) { return run_edit(db, sql, params); };
    co_return co_await on_connection(pool, std::move(work));
}

runtime::awaitable<Result<RowChangeCount>> sqlite_single_row_change(const SqlitePool& pool, std::string sql,
                                                                     std::vector<Json> params) {
    auto work = [sql = std::move(sql), params = std::move(params)](sqlite3* db) {
        return single_row_change(db, sql, params);
    };
    co_return co_await on_connection(pool, std::move(work));
}

}  // namespace tessiva
