#include "core/schema/relationships.hpp"

#include <deque>
#include <set>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "core/schema/pg_values.hpp"

namespace tessiva {

namespace {

OrderedJson text_list(const std::vector<std::string>& v) {
    OrderedJson j = OrderedJson::array();
    for (auto& s : v) j.push_back(s);
    return j;
}

const char* OUTBOUND_SQL = R"(SELECT
    con.conname AS constraint_name,
    array_agg(a.attname ORDER BY u.pos) AS from_columns,
    nf.nspname AS ref_schema,
    cf.relname AS ref_table,
    array_agg(af.attname ORDER BY u.pos) AS ref_columns,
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
  AND n.nspname = $1
  AND c.relname = $2
GROUP BY con.conname, nf.nspname, cf.relname, con.confdeltype, con.confupdtype)";

const char* INBOUND_SQL = R"(SELECT
    con.conname AS constraint_name,
    n.nspname AS from_schema,
    c.relname AS from_table,
    array_agg(a.attname ORDER BY u.pos) AS from_columns,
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
  AND nf.nspname = $1
  AND cf.relname = $2
GROUP BY con.conname, n.nspname, c.relname, con.confdeltype, con.confupdtype)";

// Reads the rows of one direction's statement; `outbound` picks the column layout.
Result<std::vector<ForeignKeyLink>> fetch_links(const PostgresClient& client, const TableNode& node, bool outbound) {
    auto res = pg_exec(client, outbound ? OUTBOUND_SQL : INBOUND_SQL, {node.schema, node.table});
    if (!res) return prefixed(outbound ? "Failed to load outbound FKs: " : "Failed to load inbound FKs: ", std::move(res).take_error());
    const PGresult* r = res->get();
    std::vector<ForeignKeyLink> out;
    int n = PQntuples(r);
    for (int i = 0; i < n; ++i) {
        ForeignKeyLink link;
        ASSIGN_OR_RETURN(name, pg_read_text(r, i, 0));
        link.constraint_name = std::move(*name);
        if (outbound) {
            ASSIGN_OR_RETURN(from_cols, pg_read_text_array(r, i, 1));
            ASSIGN_OR_RETURN(ref_schema, pg_read_text(r, i, 2));
            ASSIGN_OR_RETURN(ref_table, pg_read_text(r, i, 3));
            ASSIGN_OR_RETURN(ref_cols, pg_read_text_array(r, i, 4));
            link.from_columns = std::move(*from_cols);
            link.other = TableNode{std::move(*ref_schema), std::move(*ref_table)};
            link.to_columns = std::move(*ref_cols);
        } else {
            ASSIGN_OR_RETURN(from_schema, pg_read_text(r, i, 1));
            ASSIGN_OR_RETURN(from_table, pg_read_text(r, i, 2));
            ASSIGN_OR_RETURN(from_cols, pg_read_text_array(r, i, 3));
            ASSIGN_OR_RETURN(to_cols, pg_read_text_array(r, i, 4));
            link.other = TableNode{std::move(*from_schema), std::move(*from_table)};
            link.from_columns = std::move(*from_cols);
            link.to_columns = std::move(*to_cols);
        }
        ASSIGN_OR_RETURN(on_delete, pg_read_text(r, i, 5));
        ASSIGN_OR_RETURN(on_update, pg_read_text(r, i, 6));
        link.on_delete = fk_action(*on_delete);
        link.on_update = fk_action(*on_update);
        out.push_back(std::move(link));
    }
    return out;
}

}  // namespace

OrderedJson encode_table_node(const TableNode& n) {
    OrderedJson j = OrderedJson::object();
    j["schema"] = n.schema;
    j["table"] = n.table;
    return j;
}

OrderedJson encode_relationship_edge(const RelationshipEdge& e) {
    OrderedJson j = OrderedJson::object();
    j["from_schema"] = e.from_schema;
    j["from_table"] = e.from_table;
    j["from_columns"] = text_list(e.from_columns);
    j["to_schema"] = e.to_schema;
    j["to_table"] = e.to_table;
    j["to_columns"] = text_list(e.to_columns);
    j["constraint_name"] = e.constraint_name;
    j["on_delete"] = e.on_delete;
    j["on_update"] = e.on_update;
    return j;
}

OrderedJson encode_table_relationships(const TableRelationships& r) {
    OrderedJson j = OrderedJson::object();
    j["center_table"] = encode_table_node(r.center_table);
    OrderedJson nodes = OrderedJson::array();
    for (auto& n : r.nodes) nodes.push_back(encode_table_node(n));
    j["nodes"] = std::move(nodes);
    OrderedJson edges = OrderedJson::array();
    for (auto& e : r.edges) edges.push_back(encode_relationship_edge(e));
    j["edges"] = std::move(edges);
    return j;
}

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
    auto job = [&] { return load_table_relationships_blocking(client, schema, table, depth, include_inbound); };
    co_return co_await runtime::offload(std::move(job));
}

}  // namespace tessiva
