#pragma once
// How an open session reads statement text: its engine and the settings that change quoting.
#include "core/connections/shared_connection.hpp"
#include "core/sql/lexer.hpp"

namespace tessiva {

// PostgreSQL: backslashes escape in plain strings when the session reports
// standard_conforming_strings off (libpq keeps what the server last reported).
SqlDialect session_dialect(const PostgresClient& client);
// MySQL: the server's default reading (backslash escapes); a pooled statement may run on any of
// the pool's sessions, so no one session's sql_mode decides.
SqlDialect session_dialect(const MySqlPool& pool);
SqlDialect session_dialect(const SqlitePool& pool);
SqlDialect session_dialect(const DbConnection& db);

}  // namespace tessiva
