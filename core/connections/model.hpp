#pragma once
// Connection settings: the engine and TLS enumerations, the payload the page sends, the in-memory
// config (password in plain text, never written anywhere) and the list entry the page receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva {

enum class DbType { postgres, mysql, sqlite };
enum class SslMode { disable, require };

// JSON word: "postgres", "mysql", "sqlite".
std::string_view db_type_word(DbType t);
// Name shown in texts: "PostgreSQL", "MySQL", "SQLite".
std::string_view db_type_display(DbType t);
// JSON word: "disable", "require".
std::string_view ssl_mode_word(SslMode m);

struct ConnectionPayload {
    std::optional<std::string> id;
    std::string name;
    DbType db_type = DbType::postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::string password;
    SslMode ssl_mode = SslMode::disable;
};

struct ConnectionConfig {
    std::string id;
    std::string name;
    DbType db_type = DbType::postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::string password;
    SslMode ssl_mode = SslMode::disable;
};

struct ConnectionInfo {
    std::string id;
    std::string name;
    DbType db_type = DbType::postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    SslMode ssl_mode = SslMode::disable;
    bool is_connected = false;
};

// describe_json in the words of the settings readers (SETTINGS_WORDS).
std::string describe_json_value(const Json& v);

// Decodes by the enumeration rule (exact word, or a one-member object {word: null}).
Result<DbType> decode_db_type(const Json& v);
Result<SslMode> decode_ssl_mode(const Json& v);
// Decodes the object form (members in ascending name order) or the nine-element array form;
// the failure text names the fault and the field.
Result<ConnectionPayload> decode_connection_payload(const Json& v);
// The nine members in declared order; never a password.
OrderedJson encode_connection_info(const ConnectionInfo& info);
// Copies the payload's fields; `id` and `password` are given by the caller.
ConnectionConfig config_from_payload(const ConnectionPayload& p, std::string id, std::string password);

}  // namespace tessiva
