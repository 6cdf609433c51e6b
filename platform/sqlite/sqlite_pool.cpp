/*
 * Opens SQLite connections through the shared pool and wraps the C calls for preparing, stepping,
 * reading and executing. Creating a pool opens a first connection, returns it as idle and only
 * then starts the reaper. Failures become an Error holding SQLite's text and a kind derived from
 * its result code.
 */
#include "platform/sqlite/sqlite_pool.hpp"

#include "platform/sqlite/sqlite_c.hpp"

namespace tessiva {

namespace {

using clock = std::chrono::steady_clock;
// Longer than any session (and still far from overflowing the clock's arithmetic).
constexpr std::chrono::seconds FOR_EVER = std::chrono::hours(24 * 365 * 100);

// The caller owns the handle answered; on failure it is closed here.
Result<sqlite3*> open_connection(const std::string& path) {
    sqlite3* db = nullptr;
    // One user per connection at a time (the pool's lease), so no per-connection mutex.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // The text is taken before the close, since it lives in the handle. A failed open usually
        // still yields a handle; without one the text comes from the code alone.
        Error e = fail(sqlite_error_kind(rc), db ? sqlite_errmsg_text(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return e;
    }
    // 5 s become 5000 ms.
    sqlite3_busy_timeout(db, static_cast<int>(SQLITE_BUSY_SECONDS * 1000));
    char* err = nullptr;
    // Both settings belong to the connection, not the database file, so each newly opened one
    // needs them.
    rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Error e = fail(sqlite_error_kind(rc), err ? err : sqlite_errmsg_text(db));
        sqlite3_free(err);
        sqlite3_close_v2(db);
        return e;
    }
    return db;
}

}  // namespace

std::string sqlite_errmsg_text(sqlite3* db) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m && *m ? m : "unknown error";
}

Error sqlite_failure(sqlite3* db) { return fail(sqlite_error_kind(db), sqlite_errmsg_text(db)); }

void sqlite_finalize_stmt(sqlite3_stmt* stmt) { sqlite3_finalize(stmt); }

ErrorKind sqlite_error_kind(int code) {
    // The low byte holds the primary code: the extended code 517 gives 5, SQLITE_BUSY, and so
    // counts as a timeout.
    switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return ErrorKind::unspecified;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ErrorKind::timeout;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_FULL:
        case SQLITE_READONLY:  // among others: the file was removed or moved while open
        case SQLITE_PERM: return ErrorKind::io;
        default: return ErrorKind::server;
    }
}

ErrorKind sqlite_error_kind(sqlite3* db) { return db ? sqlite_error_kind(sqlite3_errcode(db)) : ErrorKind::unspecified; }

runtime::awaitable<Result<SqlitePool>> sqlite_pool_create(std::string path) {
    const bool private_database = path.empty() || path == ":memory:";
    auto core = std::make_shared<PoolCore<sqlite3>>();
    core->open = [path = std::move(path)](clock::time_point) { return open_connection(path); };
    // No probe is made, so pool_acquire turns down an idle connection only for its age.
    core->check = [](sqlite3*) { return true; };
    core->close = [](sqlite3* db) { sqlite3_close_v2(db); };
    core->timeout_text = "pool timed out while waiting for an open connection";
    // Each connection to such a path has a database of its own, which vanishes on close. A second
    // connection would see other data and a replaced one would lose it, so a single connection is
    // kept for good.
    if (private_database) {
        core->settings.max_connections = 1;
        core->settings.idle_timeout = FOR_EVER;
        core->settings.max_lifetime = FOR_EVER;
    }
    // Opening one connection now makes a path that cannot be opened fail here rather than at the
    // first statement.
    auto first = co_await pool_acquire(core);
    if (!first) co_return std::move(first).take_error();
    first->reset();
    pool_start_reaper(core);
    co_return SqlitePool{std::move(core)};
}

runtime::awaitable<Result<SqliteLease>> sqlite_acquire(const SqlitePool& pool) { {
        auto r_ = co_await pool_acquire(pool.core);
        co_return r_;
    } }

// Compiles the first statement and ignores any text after it; sqlite_prepare_one checks the rest.
// The text needs no terminating NUL, as its length is passed.
Result<SqliteStmt> sqlite_prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return sqlite_failure(db);
    }
    // Blank text or a lone comment compiles without error but yields no statement.
    if (!st) return fail("empty statement");
    return SqliteStmt(st);
}

// Unlike sqlite_prepare, this answers an empty SqliteStmt for blank text, so callers must test for
// it.
Result<SqliteStmt> sqlite_prepare_one(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return sqlite_failure(db);
    }
    SqliteStmt stmt(raw);
    const char* end = sql.data() + sql.size();
    // Compiling the rest tells a second statement from trailing blanks or comments: "SELECT 1; --
    // x" passes, "SELECT 1; SELECT 2" is refused. A rest that does not compile answers SQLite's
    // own error.
    if (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
        SqliteStmt next_guard(next);
        if (rc != SQLITE_OK) return sqlite_failure(db);
        if (next) return fail(ErrorKind::invalid_argument, "only one statement can run at a time");
    }
    return stmt;
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> sqlite_step(sqlite3* db, sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_failure(db);
}

// NULL answers nullopt, distinct from an empty string; a number is converted, so 42 reads as "42".
std::optional<std::string> sqlite_column_text(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
    const unsigned char* t = sqlite3_column_text(stmt, col);
    int n = sqlite3_column_bytes(stmt, col);
    return std::string(reinterpret_cast<const char*>(t ? t : reinterpret_cast<const unsigned char*>("")),
                       static_cast<std::size_t>(n));
}

// sqlite3_exec needs terminated text, hence the copy. It may hold several statements; the count
// covers only the latest INSERT, UPDATE or DELETE, not their sum.
Result<std::int64_t> sqlite_exec(sqlite3* db, std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    if (int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        Error e = fail(sqlite_error_kind(rc), err ? err : sqlite_errmsg_text(db));
        sqlite3_free(err);
        return e;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

}  // namespace tessiva
