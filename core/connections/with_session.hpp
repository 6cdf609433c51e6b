#pragma once
// Reaching an engine's session for blocking work: PostgreSQL work gets the client (its session
// serialises itself), SQLite work gets a pooled connection acquired first. The work runs on a
// blocking worker (runtime::offload); a failed acquire answers `acquire_prefix` + the pool's
// text, with its kind. A failure the work built without a kind gets the kind of the engine's
// last error on the connection (sqlite_error_kind). Texts are unchanged. MySQL work goes through
// platform/mysql's runner and procedures, which hold their connections themselves. on_engine
// picks the handler for the engine a connection is.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Runs `work(const PostgresClient&)` on a blocking worker.
template <class F>
runtime::awaitable<std::invoke_result_t<F&, const PostgresClient&>> with_session(const PostgresClient& client, F work) {
    auto job = [client, work = std::move(work)]() mutable { return work(client); };
    co_return co_await runtime::offload(std::move(job));
}

// A failure built without a kind gets `kind` (the engine's reading of its last error); values,
// and failures that already carry a kind, pass unchanged.
template <class R>
R with_kind_if_unset(R r, ErrorKind kind) {
    if (r || r.error_kind() != ErrorKind::unspecified || kind == ErrorKind::unspecified) return r;
    Error e = std::move(r).take_error();
    e.kind = kind;
    return R(std::move(e));
}

// What differs between the pooled engines: the connection type, how a lease is acquired and
// what is done with the work's result while the lease is still held.
template <class Pool>
struct PooledEngine;

template <>
struct PooledEngine<SqlitePool> {
    using Conn = sqlite3;
    static constexpr bool close_on_exception = false;
    static runtime::awaitable<Result<SqliteLease>> acquire(const SqlitePool& pool) { return sqlite_acquire(pool); }
    // A failure built without a kind gets the kind of the connection's last SQLite error.
    template <class R>
    static R after_work(SqliteLease& lease, R r) {
        if (r) return r;
        return with_kind_if_unset(std::move(r), sqlite_error_kind(lease.get()));
    }
};

// The value of `work` given the lease (work that must mark the connection broken itself) or
// its connection.
template <class F, class Conn>
struct PooledWork {
    static constexpr bool takes_lease = std::is_invocable_v<F&, PoolLease<Conn>&>;
    using R = typename std::conditional_t<takes_lease, std::invoke_result<F&, PoolLease<Conn>&>,
                                          std::invoke_result<F&, Conn*>>::type;
};

// Acquires a pooled connection (SQLite) and runs `work(Conn*)` (or `work(lease)`) on a blocking
// worker while holding the lease. (SQLite's statements end with their handles; a :memory:
// database must stay, so an exception does not close it.) The exception goes on to the caller.
template <class Pool, class F>
runtime::awaitable<typename PooledWork<F, typename PooledEngine<Pool>::Conn>::R> with_session(
    const Pool& pool, std::string_view acquire_prefix, F work) {
    using Engine = PooledEngine<Pool>;
    using Conn = typename Engine::Conn;
    using R = typename PooledWork<F, Conn>::R;
    auto lease = co_await Engine::acquire(pool);
    if (!lease) {
        R failed = prefixed(acquire_prefix, std::move(lease).take_error());
        co_return failed;
    }
    auto held = std::make_shared<PoolLease<Conn>>(std::move(lease).value());
    auto job = [held, work = std::move(work)]() mutable {
        try {
            if constexpr (PooledWork<F, Conn>::takes_lease) {
                R r = work(*held);
                return Engine::template after_work<R>(*held, std::move(r));
            } else {
                R r = work(held->get());
                return Engine::template after_work<R>(*held, std::move(r));
            }
        } catch (...) {
            if constexpr (Engine::close_on_exception) {
                held->mark_broken();
                held->reset();
            }
            throw;
        }
    };
    co_return co_await runtime::offload(std::move(job));
}

// Calls the handler for whichever engine `db` is with that engine's handle (const PostgresClient&,
// const MySqlPool&, const SqlitePool&), at once, and returns its value; all three return one type.
template <class Pg, class My, class Lite>
std::invoke_result_t<Pg&, const PostgresClient&> on_engine(const DbConnection& db, Pg&& pg, My&& my, Lite&& lite) {
    if (auto* client = std::get_if<PostgresClient>(&db)) return pg(*client);
    if (auto* pool = std::get_if<MySqlPool>(&db)) return my(*pool);
    return lite(std::get<SqlitePool>(db));
}

// An awaitable that answers `value` when awaited: a handler's answer for an engine that has no
// work to run.
template <class T>
runtime::awaitable<T> answer_now(T value) {
    co_return value;
}

// Runs the session work for whichever engine `db` is; all three answer the same Result type.
// MySQL's handler is given the pool and answers its awaitable itself (the engine's runner holds
// the connection).
template <class Pg, class My, class Lite>
runtime::awaitable<std::invoke_result_t<Pg&, const PostgresClient&>> with_session(const DbConnection& db,
                                                                                   std::string_view acquire_prefix, Pg pg,
                                                                                   My my, Lite lite) {
    co_return co_await on_engine(
        db, [&](const PostgresClient& client) { return with_session(client, std::move(pg)); },
        [&](const MySqlPool& pool) { return my(pool); },
        [&](const SqlitePool& pool) { return with_session(pool, acquire_prefix, std::move(lite)); });
}

}  // namespace tessiva
