/*
 * Turns names and JSON values into SQL text, doubling the characters that would otherwise end or
 * alter the quoted part. Identifiers and string literals follow separate rules, both depending on
 * the engine.
 */
#include "core/sql/sql_text.hpp"

namespace tessiva {

std::string quote_name(DbType db_type, std::string_view name) {
    const char q = db_type == DbType::mysql ? '`' : '"';
    std::string out;
    out.reserve(name.size() + 2);
    out += q;
    for (char c : name) {
        out += c;
        // Only the quote in use is doubled: a"b becomes "a""b" on PostgreSQL but `a"b` on MySQL.
        if (c == q) out += q;
    }
    out += q;
    return out;
}

Result<std::string> quote_identifier(DbType db_type, std::string_view name) {
    if (name.empty()) return fail("Identifier cannot be empty");
    return quote_name(db_type, name);
}

Result<std::string> qualified_table(DbType db_type, std::string_view schema, std::string_view table) {
    auto t = quote_identifier(db_type, table);
    // Checked before the schema, so an empty table name fails whatever the schema is.
    if (!t) return t;
    if (schema.empty()) return t;
    if ((db_type == DbType::postgres && schema == "public") || (db_type == DbType::sqlite && schema == "main")) return t;
    auto s = quote_identifier(db_type, schema);
    if (!s) return s;
    return *s + "." + *t;
}

std::string sql_string_literal(DbType db_type, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        // MySQL by default reads a backslash as an escape, so a single one at the end would
        // swallow the closing quote.
        if (c == '\\' && db_type == DbType::mysql) out += '\\';
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string json_to_sql_value(DbType db_type, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "NULL";
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return to_json_text(value);
        case Json::value_t::string: return sql_string_literal(db_type, value.get_ref<const std::string&>());
        // Arrays and objects: {"a":1} becomes '{"a":1}', with quotes inside the text doubled as
        // for strings.
        default: return sql_string_literal(db_type, to_json_text(value));
    }
}

}  // namespace tessiva
