#pragma once
// The JSON of the schema answers (tree, table structure, relationship graph): objects with their
// members in declared order, each shape written by one encoder.
#include "base/json.hpp"
#include "core/schema/relationships.hpp"
#include "core/schema/schema_tree.hpp"
#include "core/schema/table_structure.hpp"

namespace tessiva {

OrderedJson encode_column_info(const ColumnInfo& c);
OrderedJson encode_table_info(const TableInfo& t);
OrderedJson encode_schema_info(const SchemaInfo& s);
OrderedJson encode_schema_tree(const SchemaTree& tree);

OrderedJson encode_foreign_key_ref(const ForeignKeyRef& r);
OrderedJson encode_detailed_column_info(const DetailedColumnInfo& c);
OrderedJson encode_primary_key_info(const PrimaryKeyInfo& p);
OrderedJson encode_foreign_key_info(const ForeignKeyInfo& f);
OrderedJson encode_index_info(const IndexInfo& i);
OrderedJson encode_check_constraint_info(const CheckConstraintInfo& c);
OrderedJson encode_detailed_table_structure(const DetailedTableStructure& s);

OrderedJson encode_table_node(const TableNode& n);
OrderedJson encode_relationship_edge(const RelationshipEdge& e);
OrderedJson encode_table_relationships(const TableRelationships& r);

}  // namespace tessiva
