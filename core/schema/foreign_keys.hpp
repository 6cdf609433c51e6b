#pragma once
// The one reader of PostgreSQL's foreign keys, used by the table structure and the relationship
// walk: each key with both tables, its columns paired by position and its actions as words.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// PostgreSQL's one-letter referential action code as its word; anything unknown is "NO ACTION".
std::string fk_action(std::string_view code);

// One foreign key, an edge of the relationship graph: the referencing table and columns, the
// referenced table and columns (paired by position), and the actions as fk_action words.
struct RelationshipEdge {
    std::string from_schema;
    std::string from_table;
    std::vector<std::string> from_columns;
    std::string to_schema;
    std::string to_table;
    std::vector<std::string> to_columns;
    std::string constraint_name;
    std::string on_delete;
    std::string on_update;
};

// Which side of the key the named table is on.
enum class ForeignKeySide { referencing, referenced };

// The foreign keys whose `side` is schema.table (bound as $1 and $2), by constraint name (then
// referencing table); a failed statement answers `failure_prefix` + its error.
runtime::awaitable<Result<std::vector<RelationshipEdge>>> read_foreign_keys(PostgresClient client, std::string schema,
                                                                         std::string table, ForeignKeySide side,
                                                                         std::string failure_prefix);

}  // namespace tessiva
