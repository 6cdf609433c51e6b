#include "core/schema/schema_tree.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "core/schema/cell_reads.hpp"
#include "core/sql/sql_text.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/runtime/runtime.hpp"
#include "core/schema/cell_reads.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

// The loader reads these columns by position, so reordering the select list means changing
// load_schema_blocking too. The ORDER BY on attnum matters because group_schema_rows keeps columns
// in arrival order. System columns have negative attnum and dropped columns stay in pg_attribute,
// hence the last two filters; relkind 'r' keeps ordinary tables and leaves out views.
const char* PG_SCHEMA_SQL = R"(WITH pk_columns AS (
    SELECT n.nspname AS schema_name, c.relname AS table_name, a.attname AS column_name
    FROM pg_catalog.pg_index i
    JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(i.indkey)
    WHERE i.indisprimary
      AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')
)
SELECT
    n.nspname AS schema_name,
    c.relname AS table_name,
    a.attname AS column_name,
    pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type,
    NOT a.attnotnull AS is_nullable,
    pg_get_expr(d.adbin, d.adrelid) AS column_default,
    a.attnum AS ordinal_position,
    CASE WHEN pk.column_name IS NOT NULL THEN true ELSE false END AS is_primary_key
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
LEFT JOIN pk_columns pk
    ON pk.schema_name = n.nspname AND pk.table_name = c.relname AND pk.column_name = a.attname
WHERE c.relkind = 'r'
  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')
  AND a.attnum > 0
  AND NOT a.attisdropped
ORDER BY n.nspname, c.relname, a.attnum)";

// Uses the same eight positions as the PostgreSQL statement, but is_nullable arrives as the text
// YES or NO and the key mark as 1 or 0. MySQL names every primary key constraint PRIMARY, so
// joining on that name marks the key columns, and the LEFT JOIN keeps the columns outside the key.
const char* MYSQL_SCHEMA_SQL = R"(SELECT
    c.TABLE_SCHEMA AS schema_name,
    c.TABLE_NAME AS table_name,
    c.COLUMN_NAME AS column_name,
    c.DATA_TYPE AS data_type,
    c.IS_NULLABLE AS is_nullable,
    c.COLUMN_DEFAULT AS column_default,
    c.ORDINAL_POSITION AS ordinal_position,
    CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN 1 ELSE 0 END AS is_primary_key
FROM information_schema.COLUMNS c
JOIN information_schema.TABLES t
    ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = c.TABLE_NAME
LEFT JOIN information_schema.KEY_COLUMN_USAGE pk
    ON pk.TABLE_SCHEMA = c.TABLE_SCHEMA AND pk.TABLE_NAME = c.TABLE_NAME
    AND pk.COLUMN_NAME = c.COLUMN_NAME AND pk.CONSTRAINT_NAME = 'PRIMARY'
WHERE t.TABLE_TYPE = 'BASE TABLE'
  AND c.TABLE_SCHEMA NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')
ORDER BY c.TABLE_SCHEMA, c.TABLE_NAME, c.ORDINAL_POSITION)";

// The ORDER BY here fixes the table order of the final tree, since the SQLite loader doesn't go
// through group_schema_rows. Names starting with sqlite_ belong to SQLite's own tables.
const char* SQLITE_TABLES_SQL =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";


// The position of the column called `name` (past the end when there is none: every read of it
// then fails).
int column_index(const std::vector<std::string>& columns, std::string_view name) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    return static_cast<int>(columns.size());
}

// One table's columns from its PRAGMA table_info rows; a value of an unexpected kind fails with
// the typed read's text.
Result<TableInfo> sqlite_table_info(std::string name, const CollectedRows& info) {
    TableInfo table;
    table.name = std::move(name);
    const int c_name = column_index(info.columns, "name"), c_type = column_index(info.columns, "type"),
              c_notnull = column_index(info.columns, "notnull"), c_dflt = column_index(info.columns, "dflt_value"),
              c_pk = column_index(info.columns, "pk");
    for (const auto& row : info.rows) {
        ASSIGN_OR_RETURN(col_name, cell_text(row, c_name));
        ASSIGN_OR_RETURN(type, cell_text(row, c_type));
        ASSIGN_OR_RETURN(notnull, cell_int64(row, c_notnull));
        ASSIGN_OR_RETURN(dflt, cell_opt_text(row, c_dflt));
        ASSIGN_OR_RETURN(pk, cell_int64(row, c_pk));
        // The pk value is 0 outside the key and otherwise the column's 1-based place in it, so the
        // test is for greater than zero. For columns a, b with PRIMARY KEY (b, a), a has pk 2 and
        // b has pk 1; both are marked, and primary_key becomes a, b because rows come in column
        // order.
        ColumnInfo col{std::move(*col_name), std::move(*type), *notnull == 0, std::move(*dflt), *pk > 0};
        // The name is copied into the key list first, because the next line moves col away.
        if (col.is_primary_key) table.primary_key.push_back(col.name);
        table.columns.push_back(std::move(col));
    }
    return table;
}

}  // namespace

// Rows needn't be sorted by schema or table, since the maps do that, but the rows of one table
// must already be in column order. Rows (b, t, id), (a, u, x), (b, t, n) give schema a with table
// u, then schema b with table t holding id, n. Empty input gives an empty list.
std::vector<SchemaInfo> group_schema_rows(std::vector<SchemaColumnRow> rows) {
    // std::string's ordering compares bytes as unsigned values, a proper prefix first.
    std::map<std::string, std::map<std::string, TableInfo>> grouped;
    for (auto& row : rows) {
        auto& table = grouped[row.schema][row.table];
        // Must run before the push below, which moves the column and its name out of the row.
        if (row.column.is_primary_key) table.primary_key.push_back(row.column.name);
        table.columns.push_back(std::move(row.column));
    }
    std::vector<SchemaInfo> out;
    out.reserve(grouped.size());
    for (auto& [schema_name, tables] : grouped) {
        SchemaInfo s;
        s.name = schema_name;
        s.tables.reserve(tables.size());
        for (auto& [table_name, table] : tables) {
            // Until here the table's name exists only as the map key. Map keys are const, so the
            // name is copied, while the table itself can be moved.
            table.name = table_name;
            s.tables.push_back(std::move(table));
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::string schema_progress_payload(std::string_view phase, std::string_view message) {
    Json j = Json::object();
    j["phase"] = std::string(phase);
    j["message"] = std::string(message);
    return to_json_text(j);
}

std::string sqlite_table_info_sql(std::string_view table) {
    return "PRAGMA table_info(" + quote_name(DbType::sqlite, table) + ")";
}

// The tree from the catalogue's rows.
Result<std::vector<SchemaInfo>> pg_schema_rows(const CollectedRows& res) {
    std::vector<SchemaColumnRow> rows;
    rows.reserve(res.rows.size());
    for (const auto& r : res.rows) {
        ASSIGN_OR_RETURN(schema, cell_text(r, 0));
        ASSIGN_OR_RETURN(table, cell_text(r, 1));
        ASSIGN_OR_RETURN(column, cell_text(r, 2));
        ASSIGN_OR_RETURN(type, cell_text(r, 3));
        ASSIGN_OR_RETURN(nullable, cell_bool(r, 4));
        ASSIGN_OR_RETURN(def, cell_opt_text(r, 5));
        ASSIGN_OR_RETURN(is_pk, cell_bool(r, 7));
        rows.push_back(SchemaColumnRow{std::move(*schema), std::move(*table),
                                       ColumnInfo{std::move(*column), std::move(*type), *nullable, std::move(*def), *is_pk}});
    }
    return group_schema_rows(std::move(rows));
}

// The tree from the catalogue's rows; a value the catalogue leaves NULL reads as empty (a
// nullability as "YES").
Result<std::vector<SchemaInfo>> mysql_schema_rows(const CollectedRows& res) {
    std::vector<SchemaColumnRow> rows;
    rows.reserve(res.rows.size());
    for (const auto& row : res.rows) {
        // Each read gives a Result around an optional, so the outer layer reports a failed read
        // and the inner one a NULL. The default keeps its optional, so a NULL default stays
        // distinct from an empty string.
        ASSIGN_OR_RETURN(schema, cell_opt_text(row, 0));
        ASSIGN_OR_RETURN(table, cell_opt_text(row, 1));
        ASSIGN_OR_RETURN(column, cell_opt_text(row, 2));
        ASSIGN_OR_RETURN(type, cell_opt_text(row, 3));
        ASSIGN_OR_RETURN(nullable, cell_opt_text(row, 4));
        ASSIGN_OR_RETURN(def, cell_opt_text(row, 5));
        ASSIGN_OR_RETURN(key_mark, cell_int64(row, 7));
        rows.push_back(SchemaColumnRow{schema->value_or(std::string()), table->value_or(std::string()),
                                       ColumnInfo{column->value_or(std::string()), type->value_or(std::string()),
                                                  nullable->value_or("YES") == "YES", std::move(*def), *key_mark == 1}});
    }
    return group_schema_rows(std::move(rows));
}

runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema(PostgresClient client) {
    auto collect = pg_collect(client, PG_SCHEMA_SQL);
    auto res = co_await std::move(collect);
    if (!res) co_return prefixed("Failed to load schema: ", std::move(res).take_error());
    co_return pg_schema_rows(*res);
}

runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema_mysql(MySqlPool pool) {
    // The collector writes into this object while the statement runs, so it must outlive the
    // co_await and is decoded only once the run has succeeded.
    auto rows = std::make_shared<CollectedRows>();
    StatementRun run;
    run.sql = MYSQL_SCHEMA_SQL;
    // Both prefixes are the same, so a failure to prepare and a failure to run read alike to the
    // caller.
    run.prepare_prefix = "Failed to load schema: ";
    run.run_prefix = "Failed to load schema: ";
    auto ran = co_await mysql_run(pool, std::move(run), collect_rows(*rows));
    if (!ran) co_return std::move(ran).take_error();
    co_return mysql_schema_rows(*rows);
}

runtime::awaitable<Result<std::vector<SchemaInfo>>> load_schema_sqlite(SqlitePool pool) {
    CollectedRows tables;
    StatementRun list{SQLITE_TABLES_SQL, {}, ALL_ROWS, "Failed to load tables: ", "Failed to load tables: "};
    auto listed = co_await sqlite_run(pool, std::move(list), collect_rows(tables));
    if (!listed) co_return std::move(listed).take_error();
    SchemaInfo main;
    main.name = "main";
    for (const auto& row : tables.rows) {
        auto name = cell_text(row, 0);
        // A coroutine can't use a plain return, so failed reads are checked by hand and passed on
        // with co_return.
        if (!name) co_return std::move(name).take_error();
        CollectedRows info;
        StatementRun columns{sqlite_table_info_sql(*name), {}, ALL_ROWS, "Failed to load columns: ",
                             "Failed to load columns: "};
        auto read = co_await sqlite_run(pool, std::move(columns), collect_rows(info));
        if (!read) co_return std::move(read).take_error();
        auto table = sqlite_table_info(std::move(*name), info);
        if (!table) co_return std::move(table).take_error();
        main.tables.push_back(std::move(*table));
    }
    std::vector<SchemaInfo> out;
    out.push_back(std::move(main));
    co_return out;
}

}  // namespace tessiva
