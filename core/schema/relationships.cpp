#include "core/schema/relationships.hpp"

#include <deque>
#include <set>
#include <utility>

#include "core/connections/with_session.hpp"
#include "core/schema/foreign_keys.hpp"

namespace tessiva {

namespace {

// The links of one direction: outbound keys name the referenced table, inbound ones the referencing.
Result<std::vector<ForeignKeyLink>> fetch_links(const PostgresClient& client, const TableNode& node, bool outbound) {
    auto rows = read_foreign_keys(client, node.schema, node.table,
                                  outbound ? ForeignKeySide::referencing : ForeignKeySide::referenced,
                                  outbound ? "Failed to load outbound FKs: " : "Failed to load inbound FKs: ");
    if (!rows) return std::move(rows).take_error();
    std::vector<ForeignKeyLink> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        TableNode other = outbound ? TableNode{std::move(row.to_schema), std::move(row.to_table)}
                                   : TableNode{std::move(row.from_schema), std::move(row.from_table)};
        out.push_back(ForeignKeyLink{std::move(row.constraint_name), std::move(other), std::move(row.from_columns),
                                     std::move(row.to_columns), std::move(row.on_delete), std::move(row.on_update)});
    }
    return out;
}

}  // namespace

Result<TableRelationships> walk_relationships(TableNode center, std::uint8_t depth, bool include_inbound,
                                              const ForeignKeyLookup& outbound, const ForeignKeyLookup& inbound) {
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
        auto [node, hops] = std::move(queue.front());
        queue.pop_front();
        if (hops >= depth) continue;

        ASSIGN_OR_RETURN(out_links, outbound(node));
        for (auto& l : *out_links) {
            out.edges.push_back(RelationshipEdge{node.schema, node.table, l.from_columns, l.other.schema, l.other.table,
                                                 l.to_columns, l.constraint_name, l.on_delete, l.on_update});
            discover(l.other, hops);
        }
        if (!include_inbound) continue;
        ASSIGN_OR_RETURN(in_links, inbound(node));
        for (auto& l : *in_links) {
            out.edges.push_back(RelationshipEdge{l.other.schema, l.other.table, l.from_columns, node.schema, node.table,
                                                 l.to_columns, l.constraint_name, l.on_delete, l.on_update});
            discover(l.other, hops);
        }
    }
    return out;
}

Result<TableRelationships> load_table_relationships_blocking(const PostgresClient& client, const std::string& schema,
                                                             const std::string& table, std::uint8_t depth,
                                                             bool include_inbound) {
    return walk_relationships(
        TableNode{schema, table}, depth, include_inbound,
        [&](const TableNode& n) { return fetch_links(client, n, true); },
        [&](const TableNode& n) { return fetch_links(client, n, false); });
}

runtime::awaitable<Result<TableRelationships>> load_table_relationships(PostgresClient client, std::string schema,
                                                                        std::string table, std::uint8_t depth,
                                                                        bool include_inbound) {
    auto work = [schema = std::move(schema), table = std::move(table), depth, include_inbound](const PostgresClient& c) {
        return load_table_relationships_blocking(c, schema, table, depth, include_inbound);
    };
    co_return co_await with_session(client, std::move(work));
}

}  // namespace tessiva
