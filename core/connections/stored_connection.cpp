/*
 * Converts saved connections between JSON and StoredConnection, singly or as a map by id.
 * Passwords pass through as sealed Base64 text; nothing is opened here. Both directions rely on
 * STORED_FORM, so the name of the password member stays the same for reading and writing.
 */
#include "core/connections/stored_connection.hpp"

#include <utility>

namespace tessiva {

namespace {

Error wrong_type(const Json& v, const std::string& expected) {
    return fail("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

}  // namespace

Result<StoredConnection> decode_stored_connection(const Json& v) {
    auto fields = decode_connection_fields(v, STORED_FORM);
    if (!fields) return std::move(fields).take_error();
    ConnectionPayload& f = *fields;
    // The id is taken without a test, so decode_connection_fields must supply one whenever it
    // succeeds for STORED_FORM.
    return StoredConnection{std::move(*f.id), std::move(f.name), f.db_type,          std::move(f.host),
                            f.port,           std::move(f.database), std::move(f.user), SealedPassword{std::move(f.password)},
                            f.ssl_mode};
}

Json encode_stored_connection(const StoredConnection& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"db_type", std::string(db_type_word(c.db_type))},
                {"host", c.host},
                {"port", c.port},
                {"database", c.database},
                {"user", c.user},
                {std::string(STORED_FORM.secret_field), c.password.base64},
                {"ssl_mode", std::string(ssl_mode_word(c.ssl_mode))}};
}

Result<std::map<std::string, StoredConnection>> decode_stored_connections(const Json& v) {
    if (!v.is_object()) return wrong_type(v, "an object of saved connections");
    std::map<std::string, StoredConnection> out;
    for (auto it = v.begin(); it != v.end(); ++it) {  // sorted by key
        auto entry = decode_stored_connection(it.value());
        // A bad entry discards those already read, so the caller gets the complete map or an
        // error.
        if (!entry) return std::move(entry).take_error();
        out.emplace(it.key(), std::move(*entry));
    }
    return out;
}

Json encode_stored_connections(const std::map<std::string, StoredConnection>& map) {
    // Starts as an explicit object: a default Json is null, and an empty map written that way
    // would be refused by decode_stored_connections.
    Json out = Json::object();
    for (const auto& [id, entry] : map) out[id] = encode_stored_connection(entry);
    return out;
}

}  // namespace tessiva
