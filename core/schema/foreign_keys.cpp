/*
 * Reads the foreign keys on one side of a PostgreSQL table, either those it declares or those
 * pointing at it. One catalogue query is assembled from a shared head and tail around a
 * side-specific condition, and each row it returns becomes one edge with its column lists and its
 * actions spelled out as SQL keywords.
 */
#include "core/schema/foreign_keys.hpp"

#include <utility>

#include "core/schema/cell_reads.hpp"
#include "platform/pg/pg_statement.hpp"

namespace tessiva {

namespace {

// The statement up to its WHERE; the side's table condition and the grouping follow.
const char* FOREIGN_KEYS_HEAD = R"(SELECT
    con.conname AS constraint_name,
    n.nspname AS from_schema,
    c.relname AS from_table,
    array_agg(a.attname ORDER BY u.pos) AS from_columns,
    nf.nspname AS to_schema,
    cf.relname AS to_table,
    array_agg(af.attname ORDER BY u.pos) AS to_columns,
    con.confdeltype::text AS on_delete,
    con.confupdtype::text AS on_update
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_class cf ON cf.oid = con.confrelid
JOIN pg_catalog.pg_namespace nf ON nf.oid = cf.relnamespace
CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS u(conkey, confkey, pos)
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.conkey
JOIN pg_catalog.pg_attribute af ON af.attrelid = cf.oid AND af.attnum = u.confkey
WHERE con.contype = 'f'
)";

// Both conditions take the schema as $1 and the table as $2, so the same bound values serve either
// side. `n` and `c` are the declaring table, `nf` and `cf` the referenced one; a key from a table
// to itself matches both.
const char* REFERENCING_WHERE = "  AND n.nspname = $1\n  AND c.relname = $2\n";
const char* REFERENCED_WHERE = "  AND nf.nspname = $1\n  AND cf.relname = $2\n";

// The joins give one row per column pair, and the grouping folds them back to one row per key.
// Schema and table are in it because two tables may have constraints of the same name.
const char* FOREIGN_KEYS_TAIL = R"(GROUP BY con.conname, n.nspname, c.relname, nf.nspname, cf.relname, con.confdeltype, con.confupdtype
ORDER BY con.conname, n.nspname, c.relname)";

}  // namespace

// Turns the catalogue's one-letter action code into its SQL keyword: "c" gives CASCADE, while "a"
// reaches the default and gives NO ACTION. The length test also keeps code[0] from being read on
// empty text.
std::string fk_action(std::string_view code) {
    if (code.size() != 1) return "NO ACTION";
    switch (code[0]) {
        case 'c': return "CASCADE";
        case 'd': return "SET DEFAULT";
        case 'n': return "SET NULL";
        case 'r': return "RESTRICT";
        default: return "NO ACTION";
    }
}

namespace {

// The keys of the statement's rows, in its order.
Result<std::vector<RelationshipEdge>> foreign_key_rows(const CollectedRows& res) {
    std::vector<RelationshipEdge> out;
    out.reserve(res.rows.size());
    for (const auto& r : res.rows) {
        // The indexes follow the SELECT list's order, so a column added or moved there must be
        // matched here. The first cell that can't be read fails the whole list.
        ASSIGN_OR_RETURN(name, cell_text(r, 0));
        ASSIGN_OR_RETURN(from_schema, cell_text(r, 1));
        ASSIGN_OR_RETURN(from_table, cell_text(r, 2));
        // Both arrays are ordered by the pair's position, so from_cols[i] refers to to_cols[i]:
        // conkey {2,3} with confkey {1,5} pairs column 2 with 1 and 3 with 5.
        ASSIGN_OR_RETURN(from_cols, cell_text_array(r, 3));
        ASSIGN_OR_RETURN(to_schema, cell_text(r, 4));
        ASSIGN_OR_RETURN(to_table, cell_text(r, 5));
        ASSIGN_OR_RETURN(to_cols, cell_text_array(r, 6));
        ASSIGN_OR_RETURN(on_delete, cell_text(r, 7));
        ASSIGN_OR_RETURN(on_update, cell_text(r, 8));
        out.push_back(RelationshipEdge{std::move(*from_schema), std::move(*from_table), std::move(*from_cols),
                                       std::move(*to_schema), std::move(*to_table), std::move(*to_cols),
                                       std::move(*name), fk_action(*on_delete), fk_action(*on_update)});
    }
    return out;
}

}  // namespace

runtime::awaitable<Result<std::vector<RelationshipEdge>>> read_foreign_keys(PostgresClient client, std::string schema,
                                                                         std::string table, ForeignKeySide side,
                                                                         std::string failure_prefix) {
    std::string sql = std::string(FOREIGN_KEYS_HEAD) +
                      (side == ForeignKeySide::referencing ? REFERENCING_WHERE : REFERENCED_WHERE) + FOREIGN_KEYS_TAIL;
    std::vector<Json> names{std::move(schema), std::move(table)};
    auto collect = pg_collect(client, std::move(sql), std::move(names));
    auto res = co_await std::move(collect);
    // Only a failed query gets the prefix; an error from reading a cell is returned as it is.
    if (!res) co_return prefixed(failure_prefix, std::move(res).take_error());
    co_return foreign_key_rows(*res);
}

}  // namespace tessiva
