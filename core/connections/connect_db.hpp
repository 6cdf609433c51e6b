#pragma once
// Opening a connection for one ConnectionConfig, per engine, under the engines' time-outs.
#include <string_view>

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

// Opens `config` (id and name unused): the open connection with its server version, or the error
// text of its engine. Whatever was opened before a failure is released; nothing is retried.
runtime::awaitable<Result<OpenedConnection>> connect_db(const ConnectionConfig& config);

}  // namespace tessiva
