#pragma once
// Quoting for the SQL text the core builds itself: identifiers per engine and literal values.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/connections/model.hpp"

namespace tessiva {

// The name in backticks for MySQL, in double quotes otherwise, that quote character doubled inside;
// an empty name is quoted too.
std::string quote_name(DbType db_type, std::string_view name);
// quote_name for a name that must not be empty: "Identifier cannot be empty".
Result<std::string> quote_identifier(DbType db_type, std::string_view name);
// The quoted table, qualified by the quoted schema unless it is empty or the engine's default
// ("public" on PostgreSQL, "main" on SQLite; byte-exact).
Result<std::string> qualified_table(DbType db_type, std::string_view schema, std::string_view table);
// NULL, true/false, the JSON number text, or a single-quoted string (quotes doubled; on MySQL
// backslashes doubled too); arrays and objects as their compact JSON text in a string literal.
std::string json_to_sql_value(DbType db_type, const Json& value);
// The string-literal part of json_to_sql_value for one text.
std::string sql_string_literal(DbType db_type, std::string_view text);

}  // namespace tessiva
