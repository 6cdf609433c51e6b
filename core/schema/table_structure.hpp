#pragma once
// The detailed structure of one PostgreSQL table: result types (their JSON in schema_json.hpp),
// the combination of the six catalogue statements' rows, and the loader.
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct ForeignKeyRef {
    std::string schema;
    std::string table;
    std::string column;
    std::string on_delete;
    std::string on_update;
};

struct DetailedColumnInfo {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::string> default_value;  // JSON member "default"
    bool is_primary_key = false;
    bool is_foreign_key = false;
    bool is_unique = false;
    std::optional<ForeignKeyRef> foreign_key_ref;
};

struct PrimaryKeyInfo {
    std::string name;
    std::vector<std::string> columns;  // key order
};

struct ForeignKeyInfo {
    std::string name;
    std::vector<std::string> columns;
    std::string referenced_schema;
    std::string referenced_table;
    std::vector<std::string> referenced_columns;  // paired by position with `columns`
    std::string on_delete;
    std::string on_update;
};

struct IndexInfo {
    std::string name;
    std::vector<std::string> columns;
    bool is_unique = false;
    bool is_primary = false;
    std::string index_type;
};

struct CheckConstraintInfo {
    std::string name;
    std::string definition;
};

struct DetailedTableStructure {
    std::string schema;
    std::string table;
    std::vector<DetailedColumnInfo> columns;
    std::optional<PrimaryKeyInfo> primary_key;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<IndexInfo> indexes;
    std::vector<CheckConstraintInfo> check_constraints;
};

// A row of the column statement.
struct StructureColumnRow {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::string> default_value;
};

// The rows of the six statements, each in the order received.
struct StructureRows {
    std::vector<StructureColumnRow> columns;
    std::vector<PrimaryKeyInfo> primary_keys;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<IndexInfo> indexes;
    std::vector<std::vector<std::string>> unique_constraints;  // column lists
    std::vector<CheckConstraintInfo> check_constraints;
};

// Combines the rows: the first primary-key row, a column's foreign-key reference from the last
// foreign key (in row order) that lists it, uniqueness from UNIQUE constraints only.
DetailedTableStructure combine_table_structure(std::string schema, std::string table, StructureRows rows);

// Runs the six statements in order through the runner with schema and table bound as $1 and $2;
// the first failure answers its prefixed error text.
runtime::awaitable<Result<DetailedTableStructure>> load_table_structure(PostgresClient client, std::string schema,
                                                                        std::string table);

}  // namespace tessiva
