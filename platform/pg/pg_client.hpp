#pragma once
// PostgreSQL sessions as the rest of the system sees them: open one from its settings, watch it
// while idle, cancel its running statement. Nothing here names a libpq type: the statements
// themselves run through pg_statement.hpp and pg_row_change.hpp; the session's insides and the
// libpq-level helpers are in pg_session.hpp and pg_c.hpp, for this component's own files (and
// tests that talk libpq themselves). Errors are texts with a kind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace tessiva {

// One open session (defined in pg_session.hpp); closed when the last reference goes.
struct PgSession;

// The PostgreSQL arm of DbConnection: a shared reference to the session.
struct PostgresClient {
    std::shared_ptr<PgSession> session;
};

// Where to connect and as whom. `require_tls`: TLS mandatory, certificate not checked, SNI sent;
// otherwise no TLS request. Holds the password: never log it.
struct PgConnectSettings {
    std::string host;
    std::uint16_t port = 5432;
    std::string database;
    std::string user;
    std::string password;
    bool require_tls = false;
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

// Blocking (run it on a blocking worker): connects and authenticates with `settings`, all
// before `deadline`. The settings are used for this call only and never logged.
std::variant<PostgresClient, PgOpenError> pg_open(const PgConnectSettings& settings,
                                                  std::chrono::steady_clock::time_point deadline);

// Starts watching the idle session in the background until it is released (ends quietly) or the
// server ends it: `on_gone` then gets libpq's description (or the server's last FATAL notice),
// once. Never touches the socket while a statement uses it. Returns at once.
void pg_watch_idle(const PostgresClient& c, std::function<void(std::string)> on_gone);

// The session's current value of a parameter the server reports (DateStyle, client_encoding,
// server_encoding...), or nullopt. Sends nothing; waits while a blocking call is using the session.
std::optional<std::string> pg_parameter(const PostgresClient& c, const char* name);

// Whether one statement has ended and which cancel requests for it are on their way (defined in
// pg_session.hpp).
struct PgCancelState;
// A copyable cancel handle for the session's backend, taken for one statement.
struct PgCancelToken {
    std::shared_ptr<PgCancelState> state;
};
// A token for the session's next statement (the user's statement a runner runs next); helper
// statements run before it stay within its reach, those after it do not. Never waits.
Result<PgCancelToken> pg_cancel_token(const PostgresClient& c);
// Starts stopping the token's statement and returns at once: the protocol's cancel request goes
// from a thread of its own, again after a short pause while the statement still runs (the server
// ignores one that arrives before the statement started); nobody waits for it and its outcome is
// ignored. Adds nothing while such a task already runs for the token, or once it has ended.
void pg_cancel_start(const PgCancelToken& token);

// The name of the thread each cancel task runs on.
inline constexpr const char* PG_CANCEL_THREAD_NAME = "tessiva-cancel";
// Marks the token's statement as ended. Never waits: a request still on its way holds back the
// session's next statement instead.
void pg_cancel_finish(const PgCancelToken& token);

// The failure every call answers on a broken session.
inline constexpr const char* PG_BROKEN_TEXT =
    "the connection was closed because a statement was left unfinished; reconnect to go on";

// What a value holding a NUL byte answers: PostgreSQL text cannot hold one, and libpq would
// send the value cut short.
inline constexpr const char* PG_NUL_REFUSED =
    "a value holds a NUL byte, which PostgreSQL text cannot store; nothing was sent to the server";
// Whether `s` holds a NUL byte.
bool pg_has_nul(std::string_view s);

}  // namespace tessiva
