#pragma once
// Connection settings: the engine and TLS enumerations, the one record of a connection's fields
// (the payload the page sends, the in-memory config, the saved form) with its one decoder, and the
// list entry the page receives.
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

// One connection's settings, in the declared field order every reader and writer keeps. `Id` is
// optional where the page may leave it out; `Secret` is the eighth field: the password in plain
// text, or sealed for the file.
template <class Id, class Secret>
struct ConnectionRecord {
    Id id{};
    std::string name;
    DbType db_type = DbType::postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    Secret password{};
    SslMode ssl_mode = SslMode::disable;
};

// What the page sends: no id yet for a new connection.
using ConnectionPayload = ConnectionRecord<std::optional<std::string>, std::string>;
// The settings held in memory; the password in plain text, never written anywhere.
using ConnectionConfig = ConnectionRecord<std::string, std::string>;

// The list entry the page receives: the settings without the password, and whether it is open.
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

// How one form of the record is written: the eighth field's name and what may be left out.
struct ConnectionForm {
    std::string_view secret_field;  // "password" or "encrypted_password"
    bool id_optional;               // the id may be absent or null
    bool db_type_optional;          // an absent db_type reads as postgres
    std::string_view object_word;   // the wrong-type failure's "expected a <word> object ..."
};

inline constexpr ConnectionForm PAYLOAD_FORM{"password", true, false, "connection"};
inline constexpr ConnectionForm STORED_FORM{"encrypted_password", false, true, "saved connection"};

// describe_json in the words of the settings readers (SETTINGS_WORDS).
std::string describe_json_value(const Json& v);

// Decodes by the enumeration rule (exact word, or a one-member object {word: null}).
Result<DbType> decode_db_type(const Json& v);
Result<SslMode> decode_ssl_mode(const Json& v);
// Decodes `form` from the object form (members in ascending name order, unknown ones ignored) or
// the nine-element array form; the failure text names the fault and the field. The eighth field's
// text goes to `password`; without `form.id_optional` the id is always there.
Result<ConnectionPayload> decode_connection_fields(const Json& v, const ConnectionForm& form);
// decode_connection_fields in the page's form.
Result<ConnectionPayload> decode_connection_payload(const Json& v);
// The nine members in declared order; never a password.
OrderedJson encode_connection_info(const ConnectionInfo& info);
// Copies the payload's fields; `id` and `password` are given by the caller.
ConnectionConfig config_from_payload(const ConnectionPayload& p, std::string id, std::string password);
// The list entry of `c`.
ConnectionInfo connection_info(const ConnectionConfig& c, bool is_connected);

}  // namespace tessiva
