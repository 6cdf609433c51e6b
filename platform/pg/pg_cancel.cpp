// Cancel scoping and the cancel task of a PostgreSQL session's statements.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "platform/pg/pg_c.hpp"

namespace tessiva {

namespace {

// PostgreSQL ignores a request that arrives before the statement has started; while the
// statement still runs, the request goes again after this pause, up to this many times.
constexpr auto RESEND_PAUSE = std::chrono::milliseconds(250);
constexpr int RESEND_LIMIT = 40;

// Sends the request, then again while the statement runs. Ends when the statement has ended,
// when a request could not be sent, or after RESEND_LIMIT repeats.
void cancel_while_running(const PgCancelToken& token) {
    for (int sent = 0; sent <= RESEND_LIMIT; ++sent) {
        if (pg_cancel(token) != PgCancelOutcome::sent) break;
        std::this_thread::sleep_for(RESEND_PAUSE);
    }
    std::lock_guard lk(token.state->lock);
    token.state->resending = false;
}

}  // namespace

Result<PgCancelToken> pg_cancel_token(const PostgresClient& c) {
    if (!c.session) return fail("no session");
    if (!c.session->cancel_handle) return fail("cancel token unavailable");
    auto state = std::make_shared<PgCancelState>();
    state->handle = c.session->cancel_handle;
    std::lock_guard lk(c.session->cancel_lock);
    if (auto old = std::move(c.session->armed)) {
        {
            std::lock_guard fl(old->lock);
            old->finished = true;
        }
        c.session->fences.push_back(std::move(old));
    }
    c.session->armed = state;
    return PgCancelToken{std::move(state)};
}

PgCancelOutcome pg_cancel(const PgCancelToken& token) {
    if (!token.state || !token.state->handle) return PgCancelOutcome::failed;
    {
        std::lock_guard lk(token.state->lock);
        if (token.state->finished) return PgCancelOutcome::finished;
        ++token.state->in_flight;
    }
    char buf[256];
    bool sent = PQcancel(token.state->handle.get(), buf, sizeof buf) == 1;
    {
        std::lock_guard lk(token.state->lock);
        --token.state->in_flight;
    }
    token.state->done.notify_all();
    return sent ? PgCancelOutcome::sent : PgCancelOutcome::failed;
}

void pg_cancel_finish(const PgCancelToken& token) {
    if (!token.state) return;
    std::lock_guard lk(token.state->lock);
    token.state->finished = true;
}

void pg_cancel_start(const PgCancelToken& token) {
    if (!token.state) return;
    {
        // One task per statement: a further click while one runs adds nothing it does not do.
        std::lock_guard lk(token.state->lock);
        if (token.state->finished || token.state->resending) return;
        token.state->resending = true;
    }
    // A thread of its own, not a database worker: a request blocks until the server answers or
    // the session's TCP time-outs give up, and requests to an unreachable server must not hold
    // up anybody's database work (nor each other's).
    try {
        std::thread worker([token] {
            try {
                cancel_while_running(token);
            } catch (...) {
                // Whether a request arrives changes nothing for anybody.
            }
        });
        // Named before it is let go, so that the cancel tasks alive can be told apart from the
        // process's other threads (in a debugger, top, or a test).
        pthread_setname_np(worker.native_handle(), PG_CANCEL_THREAD_NAME);
        worker.detach();
    } catch (...) {
        std::lock_guard lk(token.state->lock);
        token.state->resending = false;
    }
}

}  // namespace tessiva
