#pragma once
// The foreign-key neighbourhood of one PostgreSQL table: result types (their JSON in
// schema_json.hpp), the breadth-first walk, and the loader.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/schema/foreign_keys.hpp"
#include "platform/pg/pg_client.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct TableNode {
    std::string schema;
    std::string table;
    bool operator==(const TableNode&) const = default;
    auto operator<=>(const TableNode&) const = default;
};

struct TableRelationships {
    TableNode center_table;
    std::vector<TableNode> nodes;  // discovery order, centre first
    std::vector<RelationshipEdge> edges;
};

// One foreign key found from a node: `other` is the referenced table (outbound) or the
// referencing table (inbound); columns are the referencing and referenced columns by position.
struct ForeignKeyLink {
    std::string constraint_name;
    TableNode other;
    std::vector<std::string> from_columns;
    std::vector<std::string> to_columns;
    std::string on_delete;
    std::string on_update;
};
using ForeignKeyLookup = std::function<runtime::awaitable<Result<std::vector<ForeignKeyLink>>>(const TableNode& node)>;

// The breadth-first walk from `center` up to `depth` hops: an edge for every link found, each
// table expanded at most once; `inbound` runs only when `include_inbound`. The first failed
// lookup answers its error.
runtime::awaitable<Result<TableRelationships>> walk_relationships(TableNode center, std::uint8_t depth,
                                                                 bool include_inbound, ForeignKeyLookup outbound,
                                                                 ForeignKeyLookup inbound);

// The walk over the catalogue through the runner, names bound as $1 and $2.
runtime::awaitable<Result<TableRelationships>> load_table_relationships(PostgresClient client, std::string schema,
                                                                        std::string table, std::uint8_t depth,
                                                                        bool include_inbound);

}  // namespace tessiva
