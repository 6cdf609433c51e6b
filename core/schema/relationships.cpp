#include "core/schema/relationships.hpp"

#include <deque>
#include <set>
#include <utility>

#include "core/schema/foreign_keys.hpp"

namespace tessiva {

namespace {

// The links of one direction: outbound keys name the referenced table, inbound ones the referencing.
runtime::awaitable<Result<std::vector<ForeignKeyLink>>> fetch_links(PostgresClient client, TableNode node, bool outbound) {
    const ForeignKeySide side = outbound ? ForeignKeySide::referencing : ForeignKeySide::referenced;
    std::string prefix = outbound ? "Failed to load outbound FKs: " : "Failed to load inbound FKs: ";
    auto read = read_foreign_keys(client, node.schema, node.table, side, std::move(prefix));
    auto rows = co_await std::move(read);
    if (!rows) co_return std::move(rows).take_error();
    std::vector<ForeignKeyLink> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        TableNode other = outbound ? TableNode{std::move(row.to_schema), std::move(row.to_table)}
                                   : TableNode{std::move(row.from_schema), std::move(row.from_table)};
        out.push_back(ForeignKeyLink{std::move(row.constraint_name), std::move(other), std::move(row.from_columns),
                                     std::move(row.to_columns), std::move(row.on_delete), std::move(row.on_update)});
    }
    co_return out;
}

}  // namespace

runtime::awaitable<Result<TableRelationships>> walk_relationships(TableNode center, std::uint8_t depth,
                                                                 bool include_inbound, ForeignKeyLookup outbound,
                                                                 ForeignKeyLookup inbound) {
    TableRelationships out;
    out.center_table = center;
    out.nodes.push_back(center);
    std::set<TableNode> visited{center};
    std::deque<std::pair<TableNode, std::uint8_t>> queue;
    queue.emplace_back(std::move(center), 0);

    auto discover = [&](const TableNode& t, std::uint8_t hops) {
        if (visited.insert(t).second) {
            out.nodes.push_back(t);
            // hops < depth <= 255, so hops + 1 fits.
            queue.emplace_back(t, static_cast<std::uint8_t>(hops + 1));
        }
    };

    while (!queue.empty()) {
        TableNode node = std::move(queue.front().first);
        const std::uint8_t hops = queue.front().second;
        queue.pop_front();
        if (hops >= depth) continue;

        auto out_links = co_await outbound(node);
        if (!out_links) co_return std::move(out_links).take_error();
        for (auto& l : *out_links) {
            out.edges.push_back(RelationshipEdge{node.schema, node.table, l.from_columns, l.other.schema, l.other.table,
                                                 l.to_columns, l.constraint_name, l.on_delete, l.on_update});
            discover(l.other, hops);
        }
        if (!include_inbound) continue;
        auto in_links = co_await inbound(node);
        if (!in_links) co_return std::move(in_links).take_error();
        for (auto& l : *in_links) {
            out.edges.push_back(RelationshipEdge{l.other.schema, l.other.table, l.from_columns, node.schema, node.table,
                                                 l.to_columns, l.constraint_name, l.on_delete, l.on_update});
            discover(l.other, hops);
        }
    }
    co_return out;
}

runtime::awaitable<Result<TableRelationships>> load_table_relationships(PostgresClient client, std::string schema,
                                                                        std::string table, std::uint8_t depth,
                                                                        bool include_inbound) {
    ForeignKeyLookup outbound = [client](const TableNode& n) { return fetch_links(client, n, true); };
    ForeignKeyLookup inbound = [client](const TableNode& n) { return fetch_links(client, n, false); };
    // Named first, the awaitable too (docs/coroutines.md): a braced temporary in the operand is
    // freed wrongly.
    TableNode center{std::move(schema), std::move(table)};
    auto walk = walk_relationships(std::move(center), depth, include_inbound, std::move(outbound), std::move(inbound));
    co_return co_await std::move(walk);
}

}  // namespace tessiva
