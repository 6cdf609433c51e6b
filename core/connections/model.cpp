/*
 * Turns JSON into connection settings and settings back into JSON. decode_connection_fields reads
 * both the page's form and the saved form through one table, FIELDS, which pairs each name with a
 * reader; the reader calls a small decoder and stores its result in the payload. Decoders say what
 * is wrong with a value, decode_field puts the field's name in front, and decoding stops at the
 * first fault. Nothing is kept between calls.
 */
#include "core/connections/model.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace tessiva {

// These words must stay equal to the ones decode_db_type accepts, or an encoded entry could not be
// read back.
std::string_view db_type_word(DbType t) {
    switch (t) {
        case DbType::postgres: return "postgres";
        case DbType::mysql: return "mysql";
        case DbType::sqlite: return "sqlite";
    }
    // Only a value outside the enumeration gets here; it reads as the record's default engine.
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

// Puts each word in backticks and a comma between them; the separator is skipped while the text is
// still empty, so there is none at the front.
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
    // Matching is exact, so "MySQL" is refused as an unknown variant although "mysql" is accepted.
    auto unknown = [&](const std::string& w) -> Error {
        return fail("unknown variant `" + w + "`, expected one of " + quoted_words(words));
    };
    // Walks both lists in step, so words and values must have the same length and order; the
    // second iterator has no end check of its own.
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
        auto it = v.begin();
        // The word is checked before its value: {"mysql": null} gives mysql, {"mysql": 1} fails
        // with "expected null", and {"oracle": 1} fails as an unknown variant.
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

// Null and text are both good answers here; an empty string stays a present, empty id and is not
// turned into an absent one.
Result<std::optional<std::string>> decode_id(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    return fail("invalid type: " + describe_json_value(v) + ", expected a string or null");
}

Result<std::uint16_t> decode_port(const Json& v) {
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // reading a huge one as signed would turn it negative in the error text. So 70000 fails here
    // with its own digits, and -1 falls to the signed branch.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return fail("invalid value: integer `" + std::to_string(n) + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > 65535)
            return fail("invalid value: integer `" + std::to_string(n) + "`, expected an integer from 0 to 65535");
        return static_cast<std::uint16_t>(n);
    }
    // A number with a fraction part, such as 5432.0, is no integer to the JSON library and ends
    // here as a wrong type.
    return fail("invalid type: " + describe_json_value(v) + ", expected an integer from 0 to 65535");
}

// One field of the record: its name (empty: the form's secret field), how it reads into the
// payload, and the form's flag that lets it be absent (none: always required).
struct RecordField {
    std::string_view name;
    Result<void> (*read)(ConnectionPayload& p, const ConnectionForm& form, const Json& v);
    // Pointer to a flag of the form, not the flag itself, so one table serves both forms; null
    // means the field is required in each.
    bool ConnectionForm::*absent_if = nullptr;
};

// Makes one reader function per member and decoder at compile time, all with the signature
// RecordField expects. The payload's member is written only after decoding succeeded.
template <auto Member, auto Decode>
Result<void> into(ConnectionPayload& p, const ConnectionForm&, const Json& v) {
    auto r = Decode(v);
    if (!r) return std::move(r).take_error();
    p.*Member = std::move(*r);
    return {};
}

// The saved form insists on a text, so a null id is refused there, while the page's form takes
// null as "no id yet".
Result<void> read_id(ConnectionPayload& p, const ConnectionForm& form, const Json& v) {
    if (form.id_optional) return into<&ConnectionPayload::id, decode_id>(p, form, v);
    return into<&ConnectionPayload::id, decode_text>(p, form, v);
}

// The fields in declared order, which is also the array form's order.
constexpr RecordField FIELDS[] = {
    {"id", read_id, &ConnectionForm::id_optional},
    {"name", into<&ConnectionPayload::name, decode_text>},
    {"db_type", into<&ConnectionPayload::db_type, decode_db_type>, &ConnectionForm::db_type_optional},
    {"host", into<&ConnectionPayload::host, decode_text>},
    {"port", into<&ConnectionPayload::port, decode_port>},
    {"database", into<&ConnectionPayload::database, decode_text>},
    {"user", into<&ConnectionPayload::user, decode_text>},
    {"", into<&ConnectionPayload::password, decode_text>},
    {"ssl_mode", into<&ConnectionPayload::ssl_mode, decode_ssl_mode>},
};
// Sizes the seen flags and the array form. The error texts spell out the number 9, so a change to
// the table has to change them too.
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);

std::string_view field_name(const ConnectionForm& form, const RecordField& f) {
    // The empty name stands for the secret, which is "password" in one form and
    // "encrypted_password" in the other; a member under the other form's name is ignored as
    // unknown.
    return f.name.empty() ? form.secret_field : f.name;
}

// Reads `f` from `v` into `p`; a failure names the field.
Result<void> decode_field(ConnectionPayload& p, const ConnectionForm& form, const RecordField& f, const Json& v) {
    auto r = f.read(p, form, v);
    if (!r) return fail("field `" + std::string(field_name(form, f)) + "`: " + r.error());
    return {};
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
        // The order decides which fault is reported when there are several: with both host and
        // port wrong, the text names host.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bool seen[FIELD_COUNT] = {};
        for (const auto& [key, value] : members) {
            for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
                // A key that matches no table entry falls through the loop without effect, which
                // is how unknown members are ignored.
                if (key != field_name(form, FIELDS[i])) continue;
                if (auto r = decode_field(p, form, FIELDS[i], *value); !r) return std::move(r).take_error();
                seen[i] = true;
            }
        }
        // Runs after every present member has decoded, so a bad value is reported before a missing
        // field. An allowed absence leaves the record's default: no id, or postgres.
        for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
            const RecordField& f = FIELDS[i];
            if (!seen[i] && !(f.absent_if && form.*f.absent_if))
                return fail("missing field `" + std::string(field_name(form, f)) + "`");
        }
        return p;
    }
    if (v.is_array()) {
        // Too short is refused before any element is read, because the loop below indexes all
        // nine.
        if (v.size() < FIELD_COUNT)
            return fail("invalid length " + std::to_string(v.size()) + ", expected an array of 9 elements");
        for (std::size_t i = 0; i < FIELD_COUNT; ++i)
            if (auto r = decode_field(p, form, FIELDS[i], v[i]); !r) return std::move(r).take_error();
        // Too long is refused only after the first nine decode: ten elements with a bad port fail
        // on the port, not on the length.
        if (v.size() > FIELD_COUNT)
            return fail("invalid length " + std::to_string(v.size()) + ", expected an array of 9 elements");
        return p;
    }
    return fail("invalid type: " + describe_json_value(v) + ", expected a " + std::string(form.object_word) +
                " object or an array of 9 elements");
}

Result<ConnectionPayload> decode_connection_payload(const Json& v) { return decode_connection_fields(v, PAYLOAD_FORM); }

OrderedJson encode_connection_info(const ConnectionInfo& info) {
    // The ordered type keeps members as inserted, so the assignments below fix the order the page
    // sees.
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

// The payload's own id and password are ignored in favour of the arguments. Values are matched by
// position, and several neighbours are strings, so reordering the record's members would swap them
// without a compile error.
ConnectionConfig config_from_payload(const ConnectionPayload& p, std::string id, std::string password) {
    return ConnectionConfig{std::move(id), p.name, p.db_type, p.host, p.port, p.database, p.user, std::move(password), p.ssl_mode};
}

// Also filled by position; the password is left out between user and ssl_mode because
// ConnectionInfo has no member for it.
ConnectionInfo connection_info(const ConnectionConfig& c, bool is_connected) {
    return ConnectionInfo{c.id, c.name, c.db_type, c.host, c.port, c.database, c.user, c.ssl_mode, is_connected};
}

}  // namespace tessiva
