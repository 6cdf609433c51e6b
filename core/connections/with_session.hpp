#pragma once
// Reaching an engine's session. PostgreSQL work gets the client (its session serialises itself):
// work written as a coroutine runs on the task, blocking work on a blocking worker. MySQL and
// SQLite work is given the pool and answers its own awaitable: the engine's runner and
// procedures hold a pooled connection and go to a blocking worker themselves. on_engine picks
// the handler for the engine a connection is.
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "core/connections/shared_connection.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// What PostgreSQL work answers: its value, or what it answers when awaited (a coroutine).
template <class T>
struct PgAwaited {
    using type = T;
    static constexpr bool coroutine = false;
};
template <class T>
struct PgAwaited<runtime::awaitable<T>> {
    using type = T;
    static constexpr bool coroutine = true;
};
template <class F>
using PgWork = PgAwaited<std::invoke_result_t<F&, const PostgresClient&>>;

// Runs `work(const PostgresClient&)`: a coroutine (work that reaches the session through its
// runner, pg_run) on the task itself, blocking work on a blocking worker.
template <class F>
runtime::awaitable<typename PgWork<F>::type> with_session(const PostgresClient& client, F work) {
    if constexpr (PgWork<F>::coroutine) {
        const PostgresClient held = client;
        co_return co_await work(held);
    } else {
        auto job = [client, work = std::move(work)]() mutable { return work(client); };
        co_return co_await runtime::offload(std::move(job));
    }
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
template <class Pg, class My, class Lite>
runtime::awaitable<typename PgWork<Pg>::type> with_session(const DbConnection& db, Pg pg, My my, Lite lite) {
    co_return co_await on_engine(
        db, [&](const PostgresClient& client) { return with_session(client, std::move(pg)); },
        [&](const MySqlPool& pool) { return my(pool); }, [&](const SqlitePool& pool) { return lite(pool); });
}

}  // namespace tessiva
