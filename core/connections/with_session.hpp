#pragma once
// The one way to reach an engine's session: PostgreSQL work gets the client (its session
// serialises itself), MySQL and SQLite work gets a pooled connection acquired first. The work
// runs on a blocking worker (runtime::offload); a failed acquire answers `acquire_prefix` + the
// pool's text, with its kind. A failure the work built without a kind gets the kind of the
// engine's last error on the connection (mysql_error_kind, sqlite_error_kind); a MySQL failure of
// the kind connection_lost marks the pooled connection broken, so it is closed instead of handed
// out again. Texts are unchanged.
#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs `work(const PostgresClient&)` on a blocking worker.
template <class F>
runtime::awaitable<std::invoke_result_t<F&, const PostgresClient&>> with_session(const PostgresClient& client, F work) {
    auto job = [client, work = std::move(work)]() mutable { return work(client); };
    auto r = co_await runtime::offload(std::move(job));
    co_return r;
}

// Acquires a pooled MySQL connection and runs `work(MYSQL*)` on a blocking worker.
template <class F>
runtime::awaitable<std::invoke_result_t<F&, MYSQL*>> with_session(const MySqlPool& pool, std::string_view acquire_prefix,
                                                                  F work) {
    using R = std::invoke_result_t<F&, MYSQL*>;
    auto lease = co_await mysql_acquire(pool);
    if (!lease) {
        R failed = prefixed(acquire_prefix, std::move(lease).take_error());
        co_return failed;
    }
    auto held = std::make_shared<MySqlLease>(std::move(lease).value());
    auto job = [held, work = std::move(work)]() mutable {
        MYSQL* conn = held->get();
        R r = work(conn);
        if (r) return r;
        const ErrorKind on_conn = mysql_error_kind(conn);
        if (on_conn == ErrorKind::connection_lost || r.error_kind() == ErrorKind::connection_lost) held->mark_broken();
        if (on_conn == ErrorKind::unspecified || r.error_kind() != ErrorKind::unspecified) return r;
        Error e = std::move(r).take_error();
        e.kind = on_conn;
        return R(std::move(e));
    };
    auto r = co_await runtime::offload(std::move(job));
    co_return r;
}

// Acquires a pooled SQLite connection and runs `work(sqlite3*)` on a blocking worker.
template <class F>
runtime::awaitable<std::invoke_result_t<F&, sqlite3*>> with_session(const SqlitePool& pool, std::string_view acquire_prefix,
                                                                    F work) {
    using R = std::invoke_result_t<F&, sqlite3*>;
    auto lease = co_await sqlite_acquire(pool);
    if (!lease) {
        R failed = prefixed(acquire_prefix, std::move(lease).take_error());
        co_return failed;
    }
    auto held = std::make_shared<SqliteLease>(std::move(lease).value());
    auto job = [held, work = std::move(work)]() mutable {
        sqlite3* conn = held->get();
        R r = work(conn);
        if (r || r.error_kind() != ErrorKind::unspecified) return r;
        Error e = std::move(r).take_error();
        e.kind = sqlite_error_kind(conn);
        return R(std::move(e));
    };
    auto r = co_await runtime::offload(std::move(job));
    co_return r;
}

// Runs the handler for whichever engine `db` is; all three answer the same Result type.
template <class Pg, class My, class Lite>
runtime::awaitable<std::invoke_result_t<Pg&, const PostgresClient&>> with_session(const DbConnection& db,
                                                                                   std::string_view acquire_prefix, Pg pg,
                                                                                   My my, Lite lite) {
    if (auto* client = std::get_if<PostgresClient>(&db)) {
        auto r = co_await with_session(*client, std::move(pg));
        co_return r;
    }
    if (auto* pool = std::get_if<MySqlPool>(&db)) {
        auto r = co_await with_session(*pool, acquire_prefix, std::move(my));
        co_return r;
    }
    auto r = co_await with_session(std::get<SqlitePool>(db), acquire_prefix, std::move(lite));
    co_return r;
}

}  // namespace tessiva
