#pragma once
// Connector/C for this component's own .cpp files only: the client header, owned handles of its
// types, and how blocking work holds a pooled connection. Nothing outside platform/mysql includes
// this (the library is linked PRIVATE, so such an include does not compile).
#include <mysql.h>

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/handle.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Owned result sets and prepared statements (freed / closed on scope exit).
using MySqlResPtr = Owned<MYSQL_RES, mysql_free_result>;
using MySqlStmtPtr = Owned<MYSQL_STMT, mysql_stmt_close>;

// A failure built without a kind gets `kind`; values, and failures that carry a kind, pass.
template <class R>
R mysql_with_kind_if_unset(R r, ErrorKind kind) {
    if (r || r.error_kind() != ErrorKind::unspecified || kind == ErrorKind::unspecified) return r;
    Error e = std::move(r).take_error();
    e.kind = kind;
    return R(std::move(e));
}

// Acquires a pooled connection and runs `work(MySqlLease&)` on a blocking worker while holding it.
// A failed acquire answers `acquire_prefix` + the pool's text with its kind. A failure built
// without a kind gets the kind of the connection's last error; a connection_lost failure marks
// the connection broken. An exception leaves the session in a state nobody knows (results
// unread, a table lock held): that connection is closed, and the exception goes on to the caller.
template <class F>
runtime::awaitable<std::invoke_result_t<F&, MySqlLease&>> mysql_with_lease(const MySqlPool& pool,
                                                                           std::string_view acquire_prefix, F work) {
    using R = std::invoke_result_t<F&, MySqlLease&>;
    auto lease = co_await mysql_acquire(pool);
    if (!lease) {
        R failed = prefixed(acquire_prefix, std::move(lease).take_error());
        co_return failed;
    }
    auto held = std::make_shared<MySqlLease>(std::move(lease).value());
    auto job = [held, work = std::move(work)]() mutable -> R {
        try {
            R r = work(*held);
            if (r) return r;
            const ErrorKind on_conn = mysql_error_kind(held->get());
            if (on_conn == ErrorKind::connection_lost || r.error_kind() == ErrorKind::connection_lost)
                held->mark_broken();
            return mysql_with_kind_if_unset(std::move(r), on_conn);
        } catch (...) {
            held->mark_broken();
            held->reset();
            throw;
        }
    };
    auto answer = co_await runtime::offload(std::move(job));
    // The worker lets go of its copy of the lease only after posting the answer, which can be
    // after the caller has gone on: give the connection back before answering, so that the
    // caller's next statement finds this session idle instead of opening another one.
    held->reset();
    co_return answer;
}

}  // namespace tessiva

namespace tessiva {

// How a statement runs on a held connection, and what the run left behind.
struct MySqlRunDetail {
    // Describe a text statement first (its column names, and the prepare_prefix for a statement
    // the server cannot prepare); without, the names come from the result itself.
    bool describe = true;
    unsigned int error_code = 0;  // the server's or client's number of the failure, 0 for none
    bool unsettled = false;       // the session could not be brought back idle: close it
};

// mysql_run on a connection the caller holds (blocking).
Result<RunOutcome> mysql_run_on(MYSQL* c, const StatementRun& run, RowSink& sink, MySqlRunDetail& detail);

}  // namespace tessiva
