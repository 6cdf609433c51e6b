#pragma once
// The insides of an open PostgreSQL session, for this component's own files (and tests that
// talk libpq themselves): the libpq handles, where the wire protocol stands, cancel scoping, and
// the steps every statement takes around them.
#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// Where the session's wire protocol stands. Only `idle` may start a statement; `broken` is for
// good (a statement was left unfinished and its results could not be read off: the socket is
// shut down so no later statement can read them).
enum class PgSessionState { idle, in_pipeline, in_copy, broken };

// Shared by the copies of one token: whether the statement it was taken for has ended, and how
// many cancel requests for it are on their way. Once `finished` is set no new request starts.
struct PgCancelState {
    std::shared_ptr<PGcancel> handle;  // the session's backend
    std::mutex lock;  // guards the fields below; held for a check or a count only
    std::condition_variable done;  // signalled when `in_flight` drops
    bool finished = false;
    bool resending = false;  // a cancel task is already running for this token
    int in_flight = 0;
};

struct PgSession {
    PGconn* conn = nullptr;
    // Held by whoever is talking to the server on `conn` (a statement, or the idle watcher);
    // the pg_* helpers take it themselves. Take it yourself around raw connection use.
    std::mutex io;
    // The last FATAL/PANIC notice the server sent while the session was idle (guarded by io).
    std::string last_fatal;
    // Guarded by io, which a statement driven from the task runtime takes only between its
    // waits: while it is not idle the idle watcher leaves the socket alone.
    PgSessionState state = PgSessionState::idle;
    // The backend's cancel handle, taken once at open.
    std::shared_ptr<PGcancel> cancel_handle;
    // Cancel scoping (guarded by cancel_lock, a short lock never held across a wait): `armed` is
    // the token handed out for the next statement; `fences` are the tokens of statements that
    // have ended while a cancel request for them may still be on its way. No statement starts
    // before every fence's requests are done, so a late request finds the session idle.
    std::mutex cancel_lock;
    std::shared_ptr<PgCancelState> armed;
    std::vector<std::shared_ptr<PgCancelState>> fences;
    PgSession() = default;
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    // PQfinish, on a blocking worker.
    ~PgSession();
};

// The session's libpq connection, or null without a session.
inline PGconn* pg_raw(const PostgresClient& c) { return c.session ? c.session->conn : nullptr; }

// Blocking: the session is ready to send a statement: not broken, no cancel request of an ended
// statement still on its way (waits for them), text pinned to UTF8 (set back when a statement
// changed client_encoding). Caller holds PgSession::io.
Result<void> pg_ready_locked(PgSession& s);
// Whether pg_ready_locked would have to wait or talk to the server. Caller holds PgSession::io.
bool pg_ready_needs_work(PgSession& s);
// The user's statement has ended: the armed token's requests can no longer start, and those
// on their way become a fence for the next statement.
void pg_statement_ended(PgSession& s);
// Marks the session broken and shuts its socket down. Caller holds PgSession::io.
void pg_break_locked(PgSession& s);

enum class PgCancelOutcome { sent, failed, finished };
// Sends one cancel request (blocking, no TLS; bounded by the session's TCP user time-out) unless
// the token's statement has ended.
PgCancelOutcome pg_cancel(const PgCancelToken& token);

// The one-shot look the idle watcher takes: nullopt = still fine (or busy), text = the session
// is gone. Never touches the socket while a statement holds PgSession::io.
std::optional<std::string> pg_probe_idle(PgSession& s);

}  // namespace tessiva
