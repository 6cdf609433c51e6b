#include "core/schema/schema_json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tessiva {

namespace {

OrderedJson opt_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

OrderedJson text_list(const std::vector<std::string>& v) {
    OrderedJson j = OrderedJson::array();
    for (auto& s : v) j.push_back(s);
    return j;
}

// An array of `items`, each by `encode`.
template <class T>
OrderedJson list_of(const std::vector<T>& items, OrderedJson (*encode)(const T&)) {
    OrderedJson j = OrderedJson::array();
    for (auto& item : items) j.push_back(encode(item));
    return j;
}

// The object by `encode`, or null.
template <class T>
OrderedJson opt_of(const std::optional<T>& v, OrderedJson (*encode)(const T&)) {
    return v ? encode(*v) : OrderedJson(nullptr);
}

// The members a tree column and a structure column share, in their order.
template <class Column>
OrderedJson column_head(const Column& c) {
    OrderedJson j = OrderedJson::object();
    j["name"] = c.name;
    j["data_type"] = c.data_type;
    j["nullable"] = c.nullable;
    j["default"] = opt_text(c.default_value);
    j["is_primary_key"] = c.is_primary_key;
    return j;
}

// The members a graph node and a column's key reference share: where the table is.
template <class Table>
OrderedJson table_place(const Table& t) {
    OrderedJson j = OrderedJson::object();
    j["schema"] = t.schema;
    j["table"] = t.table;
    return j;
}

}  // namespace

OrderedJson encode_column_info(const ColumnInfo& c) { return column_head(c); }

OrderedJson encode_table_info(const TableInfo& t) {
    OrderedJson j = OrderedJson::object();
    j["name"] = t.name;
    j["columns"] = list_of(t.columns, &encode_column_info);
    j["primary_key"] = text_list(t.primary_key);
    return j;
}

OrderedJson encode_schema_info(const SchemaInfo& s) {
    OrderedJson j = OrderedJson::object();
    j["name"] = s.name;
    j["tables"] = list_of(s.tables, &encode_table_info);
    return j;
}

OrderedJson encode_schema_tree(const SchemaTree& tree) {
    OrderedJson j = OrderedJson::object();
    j["schemas"] = list_of(tree.schemas, &encode_schema_info);
    return j;
}

OrderedJson encode_foreign_key_ref(const ForeignKeyRef& r) {
    OrderedJson j = table_place(r);
    j["column"] = r.column;
    j["on_delete"] = r.on_delete;
    j["on_update"] = r.on_update;
    return j;
}

OrderedJson encode_detailed_column_info(const DetailedColumnInfo& c) {
    OrderedJson j = column_head(c);
    j["is_foreign_key"] = c.is_foreign_key;
    j["is_unique"] = c.is_unique;
    j["foreign_key_ref"] = opt_of(c.foreign_key_ref, &encode_foreign_key_ref);
    return j;
}

OrderedJson encode_primary_key_info(const PrimaryKeyInfo& p) {
    OrderedJson j = OrderedJson::object();
    j["name"] = p.name;
    j["columns"] = text_list(p.columns);
    return j;
}

OrderedJson encode_foreign_key_info(const ForeignKeyInfo& f) {
    OrderedJson j = OrderedJson::object();
    j["name"] = f.name;
    j["columns"] = text_list(f.columns);
    j["referenced_schema"] = f.referenced_schema;
    j["referenced_table"] = f.referenced_table;
    j["referenced_columns"] = text_list(f.referenced_columns);
    j["on_delete"] = f.on_delete;
    j["on_update"] = f.on_update;
    return j;
}

OrderedJson encode_index_info(const IndexInfo& i) {
    OrderedJson j = OrderedJson::object();
    j["name"] = i.name;
    j["columns"] = text_list(i.columns);
    j["is_unique"] = i.is_unique;
    j["is_primary"] = i.is_primary;
    j["index_type"] = i.index_type;
    return j;
}

OrderedJson encode_check_constraint_info(const CheckConstraintInfo& c) {
    OrderedJson j = OrderedJson::object();
    j["name"] = c.name;
    j["definition"] = c.definition;
    return j;
}

OrderedJson encode_detailed_table_structure(const DetailedTableStructure& s) {
    OrderedJson j = table_place(s);
    j["columns"] = list_of(s.columns, &encode_detailed_column_info);
    j["primary_key"] = opt_of(s.primary_key, &encode_primary_key_info);
    j["foreign_keys"] = list_of(s.foreign_keys, &encode_foreign_key_info);
    j["indexes"] = list_of(s.indexes, &encode_index_info);
    j["check_constraints"] = list_of(s.check_constraints, &encode_check_constraint_info);
    return j;
}

OrderedJson encode_table_node(const TableNode& n) { return table_place(n); }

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
    j["nodes"] = list_of(r.nodes, &encode_table_node);
    j["edges"] = list_of(r.edges, &encode_relationship_edge);
    return j;
}

}  // namespace tessiva
