#pragma once
// The schema tree of an open connection: its result types (their JSON in schema_json.hpp),
// the grouping and byte-order sorting of catalogue rows, and one loader per engine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::string> default_value;  // JSON member "default"
    bool is_primary_key = false;
};

struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;       // column order
    std::vector<std::string> primary_key;  // key columns in column order
};

struct SchemaInfo {
    std::string name;
    std::vector<TableInfo> tables;
};

struct SchemaTree {
    std::vector<SchemaInfo> schemas;
};

// One catalogue row of the PostgreSQL and MySQL tree statements.
struct SchemaColumnRow {
    std::string schema;
    std::string table;
    ColumnInfo column;
};

// Groups rows (in catalogue order) by schema and table, appending key columns to the table's
// key list as they come; schemas and then each schema's tables sorted by name in byte order.
std::vector<SchemaInfo> group_schema_rows(std::vector<SchemaColumnRow> rows);

// Text of the "schema-progress" payload: a generic object, so "message" comes before "phase".
std::string schema_progress_payload(std::string_view phase, std::string_view message);

// Catalogue loads on one engine handle, through its runner; each answers the final, ordered tree
// or the error text ("Failed to load schema: ...", typed-read errors, "Failed to load tables/columns: ...").
runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema(PostgresClient client);
runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema_mysql(MySqlPool pool);
runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema_sqlite(SqlitePool pool);

// "PRAGMA table_info(" + name in double quotes, inner double quotes doubled + ")".
std::string sqlite_table_info_sql(std::string_view table);

}  // namespace tessiva
