/*
 * Builds the detailed structure of one PostgreSQL table from the system catalogues.
 * load_table_structure sends five SQL statements through fetch_rows and gets the foreign keys from
 * read_foreign_keys, one after another, gathering the typed rows in a StructureRows. Once all of
 * them have succeeded, combine_table_structure, which does no I/O, matches those rows by column
 * name into per-column flags and table-level lists. A failure at any step ends the load with an
 * error, so a partial structure is never returned.
 */
#include "core/schema/table_structure.hpp"

#include <map>
#include <set>
#include <utility>

#include "core/schema/foreign_keys.hpp"
#include "core/schema/cell_reads.hpp"
#include "platform/pg/pg_statement.hpp"

namespace tessiva {

namespace {

// The LEFT JOIN keeps columns that have no default, with a NULL in column_default; a plain join
// would drop them. relkind 'r' admits ordinary tables, so the name of a view gives no rows. A
// positive attnum leaves out system columns such as ctid, and attisdropped leaves out columns
// removed by ALTER TABLE, whose catalogue entries remain.
const char* COLUMNS_SQL = R"(SELECT
    a.attname AS column_name,
    pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type,
    NOT a.attnotnull AS is_nullable,
    pg_get_expr(d.adbin, d.adrelid) AS column_default,
    a.attnum AS ordinal_position
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
WHERE n.nspname = $1
  AND c.relname = $2
  AND c.relkind = 'r'
  AND a.attnum > 0
  AND NOT a.attisdropped
ORDER BY a.attnum)";

// The join gives one row per key column in no set order, and array_position restores the order of
// the key. With conkey {3,1}, attribute 3 has position 1 and attribute 1 has position 2, so the
// list starts with attribute 3.
const char* PRIMARY_KEY_SQL = R"(SELECT
    con.conname AS constraint_name,
    array_agg(a.attname ORDER BY array_position(con.conkey, a.attnum)) AS columns
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(con.conkey)
WHERE n.nspname = $1
  AND c.relname = $2
  AND con.contype = 'p'
GROUP BY con.conname)";

// indkey is an int2vector, so it is cast to int[] for array_position, and attnum is cast to the
// same element type. An index entry that is an expression holds 0 there, matches no attribute and
// adds no name to the list.
const char* INDEXES_SQL = R"(SELECT
    i.relname AS index_name,
    array_agg(a.attname ORDER BY array_position(ix.indkey::int[], a.attnum::int)) AS columns,
    ix.indisunique AS is_unique,
    ix.indisprimary AS is_primary,
    am.amname AS index_type
FROM pg_catalog.pg_index ix
JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid
JOIN pg_catalog.pg_class c ON c.oid = ix.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_am am ON am.oid = i.relam
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(ix.indkey)
WHERE n.nspname = $1
  AND c.relname = $2
GROUP BY i.relname, ix.indisunique, ix.indisprimary, am.amname
ORDER BY i.relname)";

// Grouping by conname without selecting it gives one column list per constraint. No ORDER BY is
// needed, because the names end up in a set.
const char* UNIQUE_SQL = R"(SELECT
    array_agg(a.attname ORDER BY array_position(con.conkey, a.attnum)) AS columns
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(con.conkey)
WHERE n.nspname = $1
  AND c.relname = $2
  AND con.contype = 'u'
GROUP BY con.conname)";

// pg_get_constraintdef rebuilds the whole clause, keyword included, such as CHECK ((price > 0)).
const char* CHECKS_SQL = R"(SELECT
    con.conname AS constraint_name,
    pg_get_constraintdef(con.oid) AS definition
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1
  AND c.relname = $2
  AND con.contype = 'c'
ORDER BY con.conname)";

// Runs one statement and reads each row with `read`; the prefix goes before a statement failure.
template <class T, class Read>
runtime::awaitable<Result<std::vector<T>>> fetch_rows(PostgresClient client, const char* sql, std::vector<Json> params,
                                                      const char* prefix, Read read) {
    // `sql` and `prefix` stay bare pointers across the suspension, so they must outlive the
    // coroutine; string literals do. `params` belongs to the coroutine frame and can be moved.
    auto collect = pg_collect(client, sql, std::move(params));
    auto res = co_await std::move(collect);
    if (!res) co_return prefixed(prefix, std::move(res).take_error());
    std::vector<T> out;
    out.reserve(res->rows.size());
    for (const auto& r : res->rows) {
        Result<T> row = read(r);
        // The first unreadable row ends the call and drops the rows read before it; its error goes
        // out without the prefix. A result with no rows is not an error and gives an empty vector.
        if (!row) co_return std::move(row).take_error();
        out.push_back(std::move(row).value());
    }
    co_return out;
}

}  // namespace

// The name lookups are built first and the columns last, because the column flags come from those
// lookups. `rows` is taken by value and emptied by moves, so each part has to be read before it is
// moved.
DetailedTableStructure combine_table_structure(std::string schema, std::string table, StructureRows rows) {
    DetailedTableStructure out;
    out.schema = std::move(schema);
    out.table = std::move(table);

    std::set<std::string> pk_names;
    // Without a primary-key row, primary_key stays unset and no column is flagged. Otherwise the
    // names are copied from `out`, since the row in `rows` has by then been moved from.
    if (!rows.primary_keys.empty()) {
        out.primary_key = std::move(rows.primary_keys.front());
        pk_names.insert(out.primary_key->columns.begin(), out.primary_key->columns.end());
    }

    std::map<std::string, ForeignKeyRef> fk_map;
    for (auto& fk : rows.foreign_keys) {
        for (std::size_t j = 0; j < fk.columns.size(); ++j) {
            // A referenced list shorter than the column list gives an empty column name instead of
            // a read past its end.
            std::string ref_col = j < fk.referenced_columns.size() ? fk.referenced_columns[j] : std::string();
            // Assigning through operator[] replaces an earlier entry for the same column. A key
            // (a, b) to t (x, y) stores a with t.x and b with t.y. Schema, table and actions are
            // copied, as the next pass and the push_back below still need them.
            fk_map[fk.columns[j]] = ForeignKeyRef{fk.referenced_schema, fk.referenced_table, std::move(ref_col),
                                                  fk.on_delete, fk.on_update};
        }
        out.foreign_keys.push_back(std::move(fk));
    }

    // Constraints are flattened into single names, so UNIQUE (a, b) flags both a and b.
    std::set<std::string> unique_names;
    for (auto& cols : rows.unique_constraints) unique_names.insert(cols.begin(), cols.end());

    out.indexes = std::move(rows.indexes);
    out.check_constraints = std::move(rows.check_constraints);

    out.columns.reserve(rows.columns.size());
    for (auto& c : rows.columns) {
        DetailedColumnInfo d;
        // All lookups by c.name must come before the name is moved into `d` below.
        d.is_primary_key = pk_names.count(c.name) > 0;
        auto ref = fk_map.find(c.name);
        d.is_foreign_key = ref != fk_map.end();
        if (d.is_foreign_key) d.foreign_key_ref = ref->second;
        d.is_unique = unique_names.count(c.name) > 0;
        d.name = std::move(c.name);
        d.data_type = std::move(c.data_type);
        d.nullable = c.nullable;
        d.default_value = std::move(c.default_value);
        out.columns.push_back(std::move(d));
    }
    return out;
}

runtime::awaitable<Result<DetailedTableStructure>> load_table_structure(PostgresClient client, std::string schema,
                                                                        std::string table) {
    // Holds copies of both names, and each fetch_rows call takes its own copy of the vector, so
    // `schema` and `table` remain usable until the final move.
    const std::vector<Json> params{schema, table};
    StructureRows rows;

    // Cells are read by position, so the order of the SELECT list and these indexes must change
    // together. The fifth column, ordinal_position, is not read.
    auto read_columns = [](const CellRow& r) -> Result<StructureColumnRow> {
        ASSIGN_OR_RETURN(name, cell_text(r, 0));
        ASSIGN_OR_RETURN(type, cell_text(r, 1));
        ASSIGN_OR_RETURN(nullable, cell_bool(r, 2));
        ASSIGN_OR_RETURN(def, cell_opt_text(r, 3));
        return StructureColumnRow{std::move(*name), std::move(*type), *nullable, std::move(*def)};
    };
    auto columns = co_await fetch_rows<StructureColumnRow>(client, COLUMNS_SQL, params, "Failed to load columns: ",
                                                           std::move(read_columns));
    if (!columns) co_return std::move(columns).take_error();
    rows.columns = std::move(*columns);

    auto read_pks = [](const CellRow& r) -> Result<PrimaryKeyInfo> {
        ASSIGN_OR_RETURN(name, cell_text(r, 0));
        ASSIGN_OR_RETURN(cols, cell_text_array(r, 1));
        return PrimaryKeyInfo{std::move(*name), std::move(*cols)};
    };
    auto pks = co_await fetch_rows<PrimaryKeyInfo>(client, PRIMARY_KEY_SQL, params, "Failed to load primary key: ",
                                                   std::move(read_pks));
    if (!pks) co_return std::move(pks).take_error();
    rows.primary_keys = std::move(*pks);

    // The referencing side asks for the keys in which this table holds the referring columns, not
    // for keys of other tables that point at it.
    auto load_fks = read_foreign_keys(client, schema, table, ForeignKeySide::referencing, "Failed to load foreign keys: ");
    auto fks = co_await std::move(load_fks);
    if (!fks) co_return std::move(fks).take_error();
    for (auto& fk : *fks) {
        // Positional initialisation: the order must follow the members of ForeignKeyInfo, where
        // most neighbours are strings and a swap would still compile.
        rows.foreign_keys.push_back(ForeignKeyInfo{std::move(fk.constraint_name), std::move(fk.from_columns),
                                                   std::move(fk.to_schema), std::move(fk.to_table),
                                                   std::move(fk.to_columns), std::move(fk.on_delete),
                                                   std::move(fk.on_update)});
    }

    auto read_indexes = [](const CellRow& r) -> Result<IndexInfo> {
        ASSIGN_OR_RETURN(name, cell_text(r, 0));
        ASSIGN_OR_RETURN(cols, cell_text_array(r, 1));
        ASSIGN_OR_RETURN(is_unique, cell_bool(r, 2));
        ASSIGN_OR_RETURN(is_primary, cell_bool(r, 3));
        ASSIGN_OR_RETURN(type, cell_text(r, 4));
        return IndexInfo{std::move(*name), std::move(*cols), *is_unique, *is_primary, std::move(*type)};
    };
    auto indexes = co_await fetch_rows<IndexInfo>(client, INDEXES_SQL, params, "Failed to load indexes: ",
                                                  std::move(read_indexes));
    if (!indexes) co_return std::move(indexes).take_error();
    rows.indexes = std::move(*indexes);

    // Here a row is itself a list of names, so the array reader's Result is returned as it is.
    auto read_uniques = [](const CellRow& r) { return cell_text_array(r, 0); };
    auto uniques = co_await fetch_rows<std::vector<std::string>>(client, UNIQUE_SQL, params,
                                                                 "Failed to load unique constraints: ", std::move(read_uniques));
    if (!uniques) co_return std::move(uniques).take_error();
    rows.unique_constraints = std::move(*uniques);

    auto read_checks = [](const CellRow& r) -> Result<CheckConstraintInfo> {
        ASSIGN_OR_RETURN(name, cell_text(r, 0));
        ASSIGN_OR_RETURN(def, cell_text(r, 1));
        return CheckConstraintInfo{std::move(*name), std::move(*def)};
    };
    auto checks = co_await fetch_rows<CheckConstraintInfo>(client, CHECKS_SQL, params, "Failed to load check constraints: ",
                                                           std::move(read_checks));
    if (!checks) co_return std::move(checks).take_error();
    rows.check_constraints = std::move(*checks);

    co_return combine_table_structure(std::move(schema), std::move(table), std::move(rows));
}

}  // namespace tessiva
