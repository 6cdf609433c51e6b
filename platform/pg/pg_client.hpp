#pragma once
// PostgreSQL sessions over libpq. Every call here blocks: run it on runtime::blocking_pool()
// (runtime::offload) while holding the connection's AsyncMutex. Errors are texts with a kind
// (pg_error_kind).
#include <libpq-fe.h>

#include <chrono>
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

// One open libpq session. Closed (PQfinish) when the last reference goes.
struct PgSession {
    PGconn* conn = nullptr;
    // Held by whoever is talking to the server on `conn` (a statement, or the idle watcher);
    // the pg_* helpers below take it themselves. Take it yourself around raw PGconn* use.
    std::mutex io;
    // The last FATAL/PANIC notice the server sent while the session was idle (guarded by io).
    std::string last_fatal;
    // A statement driven from the task runtime is between its send and its last result (guarded
    // by io, which it takes only between its waits): the idle watcher leaves the socket alone.
    bool statement_running = false;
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

// Shared by the copies of one token: whether the statement it was taken for has ended. A cancel
// request in flight holds `sending`, and marking the end waits for it (up to
// PG_CANCEL_FINISH_WAIT, far longer than a request to a reachable server takes), so no request
// for this token reaches the server once the session's next statement has begun.
struct PgCancelState {
    std::timed_mutex sending;
    std::mutex lock;  // guards the flags
    bool finished = false;
    bool resending = false;  // a cancel task is already running for this token
};
inline constexpr std::chrono::seconds PG_CANCEL_FINISH_WAIT{2};

// A copyable cancel handle for the session's backend, taken for one statement.
struct PgCancelToken {
    std::shared_ptr<PGcancel> handle;
    std::shared_ptr<PgCancelState> state;
};
// Reads the handle under PgSession::io; every call gives a token with a state of its own.
Result<PgCancelToken> pg_cancel_token(const PostgresClient& c);
enum class PgCancelOutcome { sent, failed, finished };
// Sends the protocol's cancel request (blocking, no TLS; bounded by the session's TCP user
// time-out) unless the token's statement has ended.
PgCancelOutcome pg_cancel(const PgCancelToken& token);
// Marks the token's statement as ended; waits for a request in flight (bounded, see above).
void pg_cancel_finish(const PgCancelToken& token);

// Watches the idle session until it is released (ends quietly) or the server ends it (answers
// libpq's description). Never touches the socket while a statement holds PgSession::io.
// Implemented as a coroutine in core (drive_pg_connection); this is the one-shot probe it uses:
// nullopt = still fine (or busy), text = the session is gone.
std::optional<std::string> pg_probe_idle(PgSession& s);

}  // namespace tessiva
