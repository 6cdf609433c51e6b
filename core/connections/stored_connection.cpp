#include "core/connections/stored_connection.hpp"

#include <algorithm>
#include <iterator>

namespace tessiva {

namespace {

// Reading a StoredConnection: the same rules and failure wording as the payload reader.
Error wrong_type(const Json& v, const std::string& expected) {
    return fail("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

Result<std::uint16_t> read_port(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return fail("invalid value: integer `" + v.dump() + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0) return fail("invalid value: integer `" + v.dump() + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    return wrong_type(v, "an integer from 0 to 65535");
}

constexpr const char* FIELDS[] = {"id",       "name", "db_type",           "host",    "port",
                                  "database", "user", "encrypted_password", "ssl_mode"};
constexpr int FIELD_COUNT = 9;

Result<void> read_field_value(StoredConnection& c, int index, const Json& v);

// Decodes field `index` of the declared order into `c`; the failure names the field.
Result<void> read_field(StoredConnection& c, int index, const Json& v) {
    auto r = read_field_value(c, index, v);
    if (!r) return prefixed("field `" + std::string(FIELDS[index]) + "`: ", std::move(r).take_error());
    return r;
}

Result<void> read_field_value(StoredConnection& c, int index, const Json& v) {
    auto text_into = [&](std::string& out) -> Result<void> {
        auto t = read_text(v);
        if (!t) return std::move(t).take_error();
        out = std::move(*t);
        return {};
    };
    switch (index) {
        case 0: return text_into(c.id);
        case 1: return text_into(c.name);
        case 2: {
            auto t = decode_db_type(v);
            if (!t) return std::move(t).take_error();
            c.db_type = *t;
            return {};
        }
        case 3: return text_into(c.host);
        case 4: {
            auto p = read_port(v);
            if (!p) return std::move(p).take_error();
            c.port = *p;
            return {};
        }
        case 5: return text_into(c.database);
        case 6: return text_into(c.user);
        case 7: return text_into(c.encrypted_password);
        case 8: {
            auto m = decode_ssl_mode(v);
            if (!m) return std::move(m).take_error();
            c.ssl_mode = *m;
            return {};
        }
    }
    return {};
}

}  // namespace

Result<StoredConnection> decode_stored_connection(const Json& v) {
    StoredConnection c;
    if (v.is_object()) {
        bool seen[FIELD_COUNT] = {};
        for (auto it = v.begin(); it != v.end(); ++it) {  // ascending member names
            const auto* f = std::find_if(std::begin(FIELDS), std::end(FIELDS), [&](const char* n) { return it.key() == n; });
            if (f == std::end(FIELDS)) continue;
            int index = static_cast<int>(f - std::begin(FIELDS));
            auto r = read_field(c, index, it.value());
            if (!r) return std::move(r).take_error();
            seen[index] = true;
        }
        for (int index : {0, 1, 3, 4, 5, 6, 7, 8}) {  // db_type may be absent
            if (!seen[index]) return fail(std::string("missing field `") + FIELDS[index] + "`");
        }
        return c;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        if (n < FIELD_COUNT) return fail("invalid length " + std::to_string(n) + ", expected an array of 9 elements");
        for (int index = 0; index < FIELD_COUNT; ++index) {
            auto r = read_field(c, index, v[static_cast<std::size_t>(index)]);
            if (!r) return std::move(r).take_error();
        }
        if (n > FIELD_COUNT) return fail("invalid length " + std::to_string(n) + ", expected an array of 9 elements");
        return c;
    }
    return wrong_type(v, "a saved connection object or an array of 9 elements");
}

Json encode_stored_connection(const StoredConnection& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"db_type", std::string(db_type_word(c.db_type))},
                {"host", c.host},
                {"port", c.port},
                {"database", c.database},
                {"user", c.user},
                {"encrypted_password", c.encrypted_password},
                {"ssl_mode", std::string(ssl_mode_word(c.ssl_mode))}};
}

Result<std::map<std::string, StoredConnection>> decode_stored_connections(const Json& v) {
    if (!v.is_object()) return wrong_type(v, "an object of saved connections");
    std::map<std::string, StoredConnection> out;
    for (auto it = v.begin(); it != v.end(); ++it) {  // sorted by key
        auto entry = decode_stored_connection(it.value());
        if (!entry) return std::move(entry).take_error();
        out.emplace(it.key(), std::move(*entry));
    }
    return out;
}

Json encode_stored_connections(const std::map<std::string, StoredConnection>& map) {
    Json out = Json::object();
    for (const auto& [id, entry] : map) out[id] = encode_stored_connection(entry);
    return out;
}

}  // namespace tessiva
