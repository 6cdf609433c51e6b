#pragma once
// PostgreSQL sessions over libpq. Every call here blocks: run it on runtime::blocking_pool()
// (runtime::offload) while holding the connection's AsyncMutex. Errors are texts with a kind
// (pg_error_kind). Nothing here needs libpq's header: the statements themselves run through
// pg_statement.hpp and pg_row_change.hpp; the libpq-level helpers are in pg_c.hpp, for this
// component's own files (and tests that talk libpq themselves).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

// libpq's handle types, declared so the session can hold them without its header.
struct pg_conn;
struct pg_cancel;

namespace tessiva {

struct PgCancelState;

// Where the session's wire protocol stands. Only `idle` may start a statement; `broken` is for
// good (a statement was left unfinished and its results could not be read off: the socket is
// shut down so no later statement can read them).
enum class PgSessionState { idle, in_pipeline, in_copy, broken };

// One open libpq session. Closed (PQfinish, on a blocking worker) when the last reference goes.
struct PgSession {
    pg_conn* conn = nullptr;
    // Held by whoever is talking to the server on `conn` (a statement, or the idle watcher);
    // the pg_* helpers take it themselves. Take it yourself around raw connection use.
    std::mutex io;
    // The last FATAL/PANIC notice the server sent while the session was idle (guarded by io).
    std::string last_fatal;
    // Guarded by io, which a statement driven from the task runtime takes only between its
    // waits: while it is not idle the idle watcher leaves the socket alone.
    PgSessionState state = PgSessionState::idle;
    // The backend's cancel handle, taken once at open.
    std::shared_ptr<pg_cancel> cancel_handle;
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
    ~PgSession();
};

// The PostgreSQL arm of DbConnection: a shared reference to the session.
struct PostgresClient {
    std::shared_ptr<PgSession> session;
    pg_conn* raw() const { return session ? session->conn : nullptr; }
};

// Why an open failed: `server` = an error response (message is its primary message field alone),
// `client` = anything else (message is libpq's description), `timeout` = the deadline passed.
// `error_kind`: connection_lost when the server could not be reached, server when it answered
// and refused (authentication, TLS, an error response), timeout for the deadline.
enum class PgOpenFailure { server, client, timeout };
struct PgOpenError {
    PgOpenFailure kind = PgOpenFailure::client;
    std::string message;
    ErrorKind error_kind = ErrorKind::connection_lost;
};

// Opens a session from a key=value `conninfo` with sslmode "require" (TLS mandatory, certificate
// not checked, SNI sent) or "disable" (no TLS request) given beside it, all before `deadline`.
// `conninfo` is used for this call only and never logged.
std::variant<PostgresClient, PgOpenError> pg_open(const std::string& conninfo, bool require_tls,
                                                  std::chrono::steady_clock::time_point deadline);

// The session's current value of a parameter the server reports (DateStyle, client_encoding,
// server_encoding...), or nullopt. Takes PgSession::io.
std::optional<std::string> pg_parameter(const PostgresClient& c, const char* name);

// Shared by the copies of one token: whether the statement it was taken for has ended, and how
// many cancel requests for it are on their way. Once `finished` is set no new request starts.
struct PgCancelState {
    std::mutex lock;  // guards the fields; held for a check or a count only
    std::condition_variable done;  // signalled when `in_flight` drops
    bool finished = false;
    bool resending = false;  // a cancel task is already running for this token
    int in_flight = 0;
};

// A copyable cancel handle for the session's backend, taken for one statement.
struct PgCancelToken {
    std::shared_ptr<pg_cancel> handle;
    std::shared_ptr<PgCancelState> state;
};
// A token for the session's next statement (the user's statement a runner below runs next);
// helper statements run before it stay within its reach, those after it do not. Never waits.
Result<PgCancelToken> pg_cancel_token(const PostgresClient& c);
enum class PgCancelOutcome { sent, failed, finished };
// Sends the protocol's cancel request (blocking, no TLS; bounded by the session's TCP user
// time-out) unless the token's statement has ended.
PgCancelOutcome pg_cancel(const PgCancelToken& token);
// Marks the token's statement as ended. Never waits: a request still on its way holds back the
// session's next statement instead.
void pg_cancel_finish(const PgCancelToken& token);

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
// The failure every call answers on a broken session.
inline constexpr const char* PG_BROKEN_TEXT =
    "the connection was closed because a statement was left unfinished; reconnect to go on";

// What a value holding a NUL byte answers: PostgreSQL text cannot hold one, and libpq would
// send the value cut short.
inline constexpr const char* PG_NUL_REFUSED =
    "a value holds a NUL byte, which PostgreSQL text cannot store; nothing was sent to the server";
// Whether `s` holds a NUL byte.
bool pg_has_nul(std::string_view s);

// Watches the idle session until it is released (ends quietly) or the server ends it (answers
// libpq's description). Never touches the socket while a statement holds PgSession::io.
// Implemented as a coroutine in core (drive_pg_connection); this is the one-shot probe it uses:
// nullopt = still fine (or busy), text = the session is gone.
std::optional<std::string> pg_probe_idle(PgSession& s);

}  // namespace tessiva
