/*
 * Translates connection settings between JSON and the typed records. decode_connection_fields
 * accepts an object or a nine-element array and hands the values to decode_field, which picks the
 * decoder by the field's position. The first failure ends the decoding, so a caller gets a
 * complete payload or one error text. A ConnectionForm supplies what differs between the page's
 * shape and the file's. The other direction builds the list entry and writes it in a fixed member
 * order.
 */
#include "core/connections/model.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace tessiva {

std::string_view db_type_word(DbType t) {
    switch (t) {
        case DbType::postgres: return "postgres";
        case DbType::mysql: return "mysql";
        case DbType::sqlite: return "sqlite";
    }
    // Reached only if t holds a value outside the enumerators; the fallback equals the default
    // db_type of a fresh ConnectionRecord.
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

std::string describe_json_value(const Json& v) { return describe_json(v, SETTINGS_WORDS); }

namespace {

std::string quoted_words(const std::initializer_list<std::string_view>& words) {
    std::string out;
    for (auto w : words) {
        if (!out.empty()) out += ", ";
        out += "`" + std::string(w) + "`";
    }
    return out;
}

// The enumeration rule: an exact word, or a one-member object {word: null}.
template <class E>
Result<E> decode_enum(const Json& v, std::initializer_list<std::string_view> words, std::initializer_list<E> values) {
    auto unknown = [&](const std::string& w) -> Error {
        return fail("unknown variant `" + w + "`, expected one of " + quoted_words(words));
    };
    // Walks both lists in step, so "mysql", the second word, yields the second value. The lists
    // must agree in length and order, which nothing here checks. Case counts: "MySQL" is unknown.
    auto lookup = [&](const std::string& w) -> std::optional<E> {
        auto vit = values.begin();
        for (auto word : words) {
            if (word == w) return *vit;
            ++vit;
        }
        return std::nullopt;
    };
    if (v.is_string()) {
        const auto& w = v.get_ref<const std::string&>();
        if (auto e = lookup(w)) return *e;
        return unknown(w);
    }
    if (v.is_object()) {
        if (v.size() != 1)
            return fail("invalid type: object with " + std::to_string(v.size()) +
                        " members, expected a word or an object with exactly one member");
        // {"mysql": null} gives DbType::mysql, while {"mysql": 1} fails with "expected null". The
        // key is looked up first, so an unknown word is reported even when its value is wrong too.
        auto it = v.begin();
        auto e = lookup(it.key());
        if (!e) return unknown(it.key());
        if (!it.value().is_null()) return fail("invalid type: " + describe_json_value(it.value()) + ", expected null");
        return *e;
    }
    return fail("invalid type: " + describe_json_value(v) + ", expected one of " + quoted_words(words));
}

Result<std::string> decode_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return fail("invalid type: " + describe_json_value(v) + ", expected a string");
}

Result<std::optional<std::string>> decode_id(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    return fail("invalid type: " + describe_json_value(v) + ", expected a string or null");
}

Result<std::uint16_t> decode_port(const Json& v) {
    // The range is checked in 64 bits before narrowing, since casting 65536 to 16 bits would
    // quietly give 0.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return fail("invalid value: integer `" + std::to_string(n) + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    // Negative numbers arrive here, because the JSON library stores them as signed; -1 is refused
    // by the range. A floating-point number, even 5432.0, or the text "5432" matches neither
    // branch and gets the type failure below.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > 65535)
            return fail("invalid value: integer `" + std::to_string(n) + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    return fail("invalid type: " + describe_json_value(v) + ", expected an integer from 0 to 65535");
}

// The field table: names in declared order; the eighth is named by the form.
constexpr std::size_t FIELD_COUNT = 9;
// Must agree with the order of FIELD_NAMES and with case 7 in decode_field. The positions are also
// those of the array form, so moving a field changes what arrays are accepted.
constexpr std::size_t SECRET_FIELD = 7;
constexpr std::string_view FIELD_NAMES[FIELD_COUNT] = {"id", "name", "db_type", "host", "port",
                                                       "database", "user", "" /* the form's */, "ssl_mode"};

std::string_view field_name(const ConnectionForm& form, std::size_t index) {
    return index == SECRET_FIELD ? form.secret_field : FIELD_NAMES[index];
}

// Decodes field number `index` (declared order) from `v` into `p`.
Result<void> decode_field(ConnectionPayload& p, const ConnectionForm& form, std::size_t index, const Json& v) {
    // Puts the field's name before the decoder's text: port 70000 gives field `port`: invalid
    // value: integer `70000`, expected an integer from 0 to 65535.
    auto wrap = [&](const std::string& e) -> Error { return fail("field `" + std::string(field_name(form, index)) + "`: " + e); };
    auto text = [&](std::string& out) -> Result<void> {
        auto r = decode_text(v);
        if (!r) return wrap(r.error());
        out = std::move(*r);
        return {};
    };
    switch (index) {
        case 0: {
            // Where the id is required, null is refused, as decode_text takes strings only. Where
            // it is optional, null leaves p.id without a value, just as an absent member does.
            if (!form.id_optional) {
                std::string id;
                if (auto r = text(id); !r) return r;
                p.id = std::move(id);
                return {};
            }
            auto r = decode_id(v);
            if (!r) return wrap(r.error());
            p.id = std::move(*r);
            return {};
        }
        case 1: return text(p.name);
        case 2: {
            auto r = decode_db_type(v);
            if (!r) return wrap(r.error());
            p.db_type = *r;
            return {};
        }
        case 3: return text(p.host);
        case 4: {
            auto r = decode_port(v);
            if (!r) return wrap(r.error());
            p.port = *r;
            return {};
        }
        case 5: return text(p.database);
        case 6: return text(p.user);
        // With the stored form this puts the sealed text into p.password, so such a payload must
        // not be taken for one with a plain password.
        case 7: return text(p.password);
        case 8: {
            auto r = decode_ssl_mode(v);
            if (!r) return wrap(r.error());
            p.ssl_mode = *r;
            return {};
        }
    }
    return {};
}

// Absence is excused in the object form alone: the page may omit id, the file may omit db_type. A
// db_type that is present but null still fails in decode_enum.
bool may_be_absent(const ConnectionForm& form, std::size_t index) {
    return (index == 0 && form.id_optional) || (index == 2 && form.db_type_optional);
}

}  // namespace

Result<DbType> decode_db_type(const Json& v) {
    return decode_enum<DbType>(v, {"postgres", "mysql", "sqlite"}, {DbType::postgres, DbType::mysql, DbType::sqlite});
}

Result<SslMode> decode_ssl_mode(const Json& v) {
    return decode_enum<SslMode>(v, {"disable", "require"}, {SslMode::disable, SslMode::require});
}

Result<ConnectionPayload> decode_connection_fields(const Json& v, const ConnectionForm& form) {
    ConnectionPayload p;
    if (v.is_object()) {
        // Members in ascending byte order of their names, whatever order the text had.
        std::vector<std::pair<std::string, const Json*>> members;
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Needed because an untouched field looks like a decoded one: without this record a
        // missing port would pass as 0.
        bool seen[FIELD_COUNT] = {};
        for (const auto& [key, value] : members) {
            for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
                if (key != field_name(form, i)) continue;
                if (auto r = decode_field(p, form, i, *value); !r) return std::move(r).take_error();
                seen[i] = true;
            }
        }
        // Runs after the decoding, so a badly typed member is reported ahead of a missing one.
        // Fields are tried in declared order: for {} the page's form names `name`, since its id
        // may be absent, while the stored form names `id`.
        for (std::size_t i = 0; i < FIELD_COUNT; ++i)
            if (!seen[i] && !may_be_absent(form, i)) return fail("missing field `" + std::string(field_name(form, i)) + "`");
        return p;
    }
    if (v.is_array()) {
        // Has to come before the loop, which indexes nine elements without asking whether they
        // exist.
        if (v.size() < FIELD_COUNT)
            return fail("invalid length " + std::to_string(v.size()) + ", expected an array of 9 elements");
        for (std::size_t i = 0; i < FIELD_COUNT; ++i)
            if (auto r = decode_field(p, form, i, v[i]); !r) return std::move(r).take_error();
        // Excess length is reported last: with ten elements and a bad port, the port's failure is
        // the one returned.
        if (v.size() > FIELD_COUNT)
            return fail("invalid length " + std::to_string(v.size()) + ", expected an array of 9 elements");
        return p;
    }
    return fail("invalid type: " + describe_json_value(v) + ", expected a " + std::string(form.object_word) +
                " object or an array of 9 elements");
}

Result<ConnectionPayload> decode_connection_payload(const Json& v) { return decode_connection_fields(v, PAYLOAD_FORM); }

OrderedJson encode_connection_info(const ConnectionInfo& info) {
    OrderedJson o = OrderedJson::object();
    o["id"] = info.id;
    o["name"] = info.name;
    o["db_type"] = std::string(db_type_word(info.db_type));
    o["host"] = info.host;
    o["port"] = info.port;
    o["database"] = info.database;
    o["user"] = info.user;
    o["ssl_mode"] = std::string(ssl_mode_word(info.ssl_mode));
    o["is_connected"] = info.is_connected;
    return o;
}

// The values must follow ConnectionRecord's declaration order; swapping two strings such as host
// and user would still compile. The payload's own id and password are not read, and p keeps its
// copy of the password, which the caller has to clear.
ConnectionConfig config_from_payload(const ConnectionPayload& p, std::string id, std::string password) {
    return ConnectionConfig{std::move(id), p.name, p.db_type, p.host, p.port, p.database, p.user, std::move(password), p.ssl_mode};
}

ConnectionInfo connection_info(const ConnectionConfig& c, bool is_connected) {
    return ConnectionInfo{c.id, c.name, c.db_type, c.host, c.port, c.database, c.user, c.ssl_mode, is_connected};
}

}  // namespace tessiva
