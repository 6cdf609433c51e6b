/*
 * Chooses how SQL text is read for a session: the engine's default dialect, with backslash
 * escaping overridden where the session reports its setting.
 */
#include "core/query/session_dialect.hpp"

#include <variant>

namespace tessiva {

SqlDialect session_dialect(const PostgresClient& client) {
    SqlDialect d = default_dialect(DbType::postgres);
    auto v = pg_parameter(client, "standard_conforming_strings");
    // An unreported setting counts as on: the backslash in '\' is then plain text.
    d.backslash_escapes = v && *v == "off";
    return d;
}

SqlDialect session_dialect(const MySqlPool&) { return default_dialect(DbType::mysql); }

SqlDialect session_dialect(const SessionQuoting& quoting) {
    SqlDialect d = default_dialect(DbType::mysql);
    d.backslash_escapes = quoting.backslash_escapes;
    return d;
}

SqlDialect session_dialect(const SqlitePool&) { return default_dialect(DbType::sqlite); }

SqlDialect session_dialect(const DbConnection& db) {
    return std::visit([](const auto& handle) { return session_dialect(handle); }, db);
}

}  // namespace tessiva
