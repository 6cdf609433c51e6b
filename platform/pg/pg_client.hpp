#pragma once
// PostgreSQL sessions over libpq. Every call here blocks: run it on runtime::blocking_pool()
// (runtime::offload) while holding the connection's AsyncMutex. Errors are texts with a kind
// (pg_error_kind).
#include <libpq-fe.h>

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

#include "base/handle.hpp"
#include "base/result.hpp"

namespace tessiva {

struct PgCancelState;

// Where the session's wire protocol stands. Only `idle` may start a statement; `broken` is for
// good (a statement was left unfinished and its results could not be read off: the socket is
// shut down so no later statement can read them).
enum class PgSessionState { idle, in_pipeline, in_copy, broken };

// One open libpq session. Closed (PQfinish, on a blocking worker) when the last reference goes.
struct PgSession {
    PGconn* conn = nullptr;
    // Held by whoever is talking to the server on `conn` (a statement, or the idle watcher);
    // the pg_* helpers below take it themselves. Take it yourself around raw PGconn* use.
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
    ~PgSession();
};

// The PostgreSQL arm of DbConnection: a shared reference to the session.
struct PostgresClient {
    std::shared_ptr<PgSession> session;
    PGconn* raw() const { return session ? session->conn : nullptr; }
};

using PgResultPtr = Owned<PGresult, PQclear>;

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

// One text-format parameter; nullopt is SQL NULL.
using PgParam = std::optional<std::string>;

// Runs one statement through the extended protocol (text parameters, text results), optionally
// giving up at `deadline`. Success = PGRES_TUPLES_OK or PGRES_COMMAND_OK; failure text is
// pg_error_text of the failed result, its kind pg_error_kind ("timed out" at the deadline: timeout).
// A text or value holding a NUL byte is refused (PG_NUL_REFUSED, invalid_argument) unsent.
Result<PgResultPtr> pg_exec(const PostgresClient& c, std::string_view sql, const std::vector<PgParam>& params = {},
                            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Prepares `sql` as the unnamed statement and describes it: the result carries the statement's
// result columns (PQnfields/PQfname/PQftype/PQfmod) and parameter types (PQnparams/PQparamtype).
Result<PgResultPtr> pg_prepare_describe(const PostgresClient& c, std::string_view sql);

// What a COPY to or from the client answers: the session has no way to take or give its data.
inline constexpr const char* PG_COPY_REFUSED =
    "COPY to or from the client is not supported here; use \\copy in psql or COPY ... TO a server file";
// True for the COPY OUT / COPY IN / COPY BOTH statuses.
bool pg_is_copy(const PGresult* r);
// When `r` put the session in a COPY state: ends the COPY (drains its data, or ends the input with
// an error), reads the statement's remaining results so the session is idle, and answers the
// refusal text. Answers nullopt for any other result. Caller holds PgSession::io.
std::optional<std::string> pg_leave_copy(PGconn* conn, const PGresult* r);

// The session's current value of a parameter the server reports (DateStyle, client_encoding,
// server_encoding...), or nullopt. Takes PgSession::io.
std::optional<std::string> pg_parameter(const PostgresClient& c, const char* name);

// A cell as text, or nullopt for SQL NULL (text-format results).
std::optional<std::string_view> pg_cell(const PGresult* r, int row, int col);
// PQcmdTuples as a number (0 when the command reports none).
std::uint64_t pg_affected_rows(const PGresult* r);

// The full description of a failed result or connection ("ERROR:  ..." without the trailing
// newline); falls back to the connection's message when `r` is null.
std::string pg_error_text(const PGresult* r, const PGconn* conn);
// The kind of that failure: connection_lost when the session is gone, nothing came back (`r`
// null) or the server ended the session (FATAL, PANIC); server when the server sent the error
// (it carries a SQLSTATE; a cancelled or timed-out statement is one too, 57014); else unspecified.
ErrorKind pg_error_kind(const PGresult* r, const PGconn* conn);
// pg_error_text with pg_error_kind.
Error pg_error(const PGresult* r, const PGconn* conn);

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
    std::shared_ptr<PGcancel> handle;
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

// How long a row edit or an exact count waits for another session's lock.
inline constexpr int PG_LOCK_WAIT_SECONDS = 10;
// What a row edit answers when the row stays locked for that long.
inline constexpr const char* PG_ROW_LOCKED_TEXT =
    "the row is locked by another session (waited 10 s); nothing was changed, try again once it is released";
// What an exact count answers when the table stays locked for that long.
inline constexpr const char* PG_TABLE_LOCKED_TEXT = "the table is locked by another session (waited 10 s)";

// How a single-row change ended: `matched` rows met its condition; `applied` is false when
// more than one did and the change was rolled back.
struct PgChangeCount {
    std::uint64_t matched = 0;
    bool applied = false;
};
// Runs one UPDATE/DELETE so that it changes at most one row, its lock waits bounded to
// PG_LOCK_WAIT_SECONDS (PG_ROW_LOCKED_TEXT after that): inside BEGIN/COMMIT, or inside a
// savepoint of the session's open transaction (the user's lock_timeout is put back). A failed
// change, or one that matched more rows, is rolled back. Values with a NUL byte are refused first.
Result<PgChangeCount> pg_single_row_change(const PostgresClient& c, std::string_view sql,
                                           const std::vector<std::optional<std::string>>& params);
// Runs a read-only statement with its lock waits bounded to PG_LOCK_WAIT_SECONDS
// (PG_TABLE_LOCKED_TEXT after that), in a transaction (or savepoint) of its own that is then
// ended without changing the session's own transaction.
Result<Owned<PGresult, PQclear>> pg_read_lock_bounded(const PostgresClient& c, std::string_view sql);

// Watches the idle session until it is released (ends quietly) or the server ends it (answers
// libpq's description). Never touches the socket while a statement holds PgSession::io.
// Implemented as a coroutine in core (drive_pg_connection); this is the one-shot probe it uses:
// nullopt = still fine (or busy), text = the session is gone.
std::optional<std::string> pg_probe_idle(PgSession& s);

}  // namespace tessiva
