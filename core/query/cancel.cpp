#include "core/query/cancel.hpp"

#include <chrono>
#include <thread>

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

void start_cancel_task(PgCancelToken token) {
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
        std::thread([token] {
            try {
                cancel_while_running(token);
            } catch (...) {
                // Whether a request arrives changes nothing for anybody.
            }
        }).detach();
    } catch (...) {
        std::lock_guard lk(token.state->lock);
        token.state->resending = false;
    }
}

}  // namespace tessiva
