#include "core/connections/model.hpp"

namespace tessiva {

std::string_view db_type_word(DbType t) {
    switch (t) {
        case DbType::postgres: return "postgres";
        case DbType::mysql: return "mysql";
        case DbType::sqlite: return "sqlite";
    }
    return "postgres";
}

std::string_view db_type_display(DbType t) {
    switch (t) {
        case DbType::postgres: return "PostgreSQL";
        case DbType::mysql: return "MySQL";
        case DbType::sqlite: return "SQLite";
    }
    return "PostgreSQL";
}

std::string_view ssl_mode_word(SslMode m) { return m == SslMode::require ? "require" : "disable"; }

Result<DbType> decode_db_type(const Json&) { return fail("not built yet"); }
Result<SslMode> decode_ssl_mode(const Json&) { return fail("not built yet"); }
Result<ConnectionPayload> decode_connection_payload(const Json&) { return fail("not built yet"); }
OrderedJson encode_connection_info(const ConnectionInfo&) { return OrderedJson::object(); }
ConnectionConfig config_from_payload(const ConnectionPayload& p, std::string id, std::string password) {
    return ConnectionConfig{std::move(id), p.name, p.db_type, p.host, p.port, p.database, p.user, std::move(password), p.ssl_mode};
}

}  // namespace tessiva
