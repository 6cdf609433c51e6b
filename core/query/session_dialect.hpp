#pragma once
// How an open session reads statement text: its engine and the settings that change quoting.
#include "base/statement.hpp"
#include "core/connections/shared_connection.hpp"
#include "core/sql/lexer.hpp"

namespace tessiva {

// PostgreSQL: backslashes escape in plain strings when the session reports
// standard_conforming_strings off (libpq keeps what the server last reported).
SqlDialect session_dialect(const PostgresClient& client);
// MySQL: the server's default reading (backslash escapes). A pooled statement may run on any of
// the pool's sessions: the session that runs it reports its own reading to the statement's shape
// (StatementRun::shape), read with the overload below.
SqlDialect session_dialect(const MySqlPool& pool);
// MySQL: how a session that reported `quoting` (sql_mode's NO_BACKSLASH_ESCAPES) reads text.
SqlDialect session_dialect(const SessionQuoting& quoting);
SqlDialect session_dialect(const SqlitePool& pool);
SqlDialect session_dialect(const DbConnection& db);

}  // namespace tessiva
