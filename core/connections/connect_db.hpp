#pragma once
// Opening a connection for one ConnectionConfig, per engine, under the engines' time-outs.
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "core/connections/model.hpp"
#include "core/connections/shared_connection.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

inline constexpr std::string_view PG_TIMEOUT_TEXT_DISABLE =
    "Connection timed out. Check host, port, and SSL settings. For cloud databases like Supabase, set SSL mode to 'Require'.";
inline constexpr std::string_view PG_TIMEOUT_TEXT_REQUIRE =
    "Connection timed out. Check host, port, and SSL settings. For Supabase, ensure SSL mode is set to 'Require'.";

struct OpenedConnection {
    ActiveConnection connection;
};

// The value quoted for a key=value connection string: unchanged unless it is empty or holds a
// quote, a backslash or Unicode white space; then backslashes doubled, quotes escaped, quoted.
std::string escape_conn_string_value(std::string_view value);
// "host=… port=… dbname=… user=… password=… connect_timeout=10" (holds the password: never log it).
std::string build_pg_conn_string(const ConnectionConfig& config);

// Opens `config` (id and name unused): the open connection with its server version, or the error
// text of its engine. Whatever was opened before a failure is released; nothing is retried.
runtime::awaitable<Result<OpenedConnection>> connect_db(const ConnectionConfig& config);

// Watches one PostgreSQL session until it is released (ends quietly) or the server ends it
// (logs "Connection error: " + description at error level, target postgres_client_lib::db).
runtime::awaitable<void> drive_pg_connection(std::weak_ptr<PgSession> session);

}  // namespace tessiva
