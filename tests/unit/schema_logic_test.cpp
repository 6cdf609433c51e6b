// Schema introspection logic that needs no server: JSON member order, grouping and byte-order
// sorting, the structure combination rules, the breadth-first walk, fk_action, array text, quoting.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/schema/cell_reads.hpp"
#include "core/schema/relationships.hpp"
#include "core/schema/row_count.hpp"
#include "core/schema/schema_json.hpp"
#include "core/schema/schema_tree.hpp"
#include "core/schema/table_structure.hpp"
#include "tests/integration/run_sync.hpp"

using namespace tessiva;

namespace {

// Builds one row of the flat column listing. A key column is made non-nullable, and the type and
// missing default are fixed because the grouping test looks only at names, order and keys.
SchemaColumnRow row(std::string schema, std::string table, std::string col, bool pk = false) {
    return SchemaColumnRow{std::move(schema), std::move(table), ColumnInfo{std::move(col), "integer", !pk, std::nullopt, pk}};
}

TEST(SchemaTree, EncodesMembersInDeclaredOrder) {
    SchemaTree tree{{SchemaInfo{"public",
                                {TableInfo{"t",
                                           {ColumnInfo{"id", "integer", false, "nextval('t_id_seq'::regclass)", true},
                                            ColumnInfo{"note", "text", true, std::nullopt, false}},
                                           {"id"}}}}}};
    // Compares whole text, so member order counts as well as values. An absent default must appear
    // as null, not be left out. The raw string with the J delimiter is needed because regclass)"
    // contains the sequence that would end a plain raw string.
    EXPECT_EQ(to_json_text(encode_schema_tree(tree)),
              R"({"schemas":[{"name":"public","tables":[{"name":"t","columns":[)"
              R"J({"name":"id","data_type":"integer","nullable":false,"default":"nextval('t_id_seq'::regclass)","is_primary_key":true},)J"
              R"({"name":"note","data_type":"text","nullable":true,"default":null,"is_primary_key":false}],)"
              R"("primary_key":["id"]}]}]})");
    EXPECT_EQ(to_json_text(encode_schema_tree(SchemaTree{})), R"({"schemas":[]})");
}

TEST(SchemaTree, GroupsAndSortsByBytes) {
    // The rows are shuffled on purpose: tables of one schema are not sorted, and k2 comes before
    // k1 in B.t. Sorting applies to schemas and tables, while columns keep the order in which they
    // arrive.
    auto out = group_schema_rows({
        row("a", "z", "c1"), row("a", "ab", "c1"), row("B", "t", "k2", true), row("B", "t", "x"), row("B", "t", "k1", true),
        row("A", "t", "c"), row("ab", "t", "c"), row("a", "a", "c"), row("\xc3\xa9", "t", "c"), row("_", "t", "c"),
    });
    std::vector<std::string> names;
    for (auto& s : out) names.push_back(s.name);
    // Order is by unsigned byte value: A is 0x41, B 0x42, _ 0x5f, a 0x61 and the first byte of the
    // last name 0xc3. A locale or case-insensitive sort would place B and _ elsewhere, and signed
    // bytes would put the last name first.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "_", "a", "ab", "\xc3\xa9"}));
    std::vector<std::string> a_tables;
    // Index 3 is schema "a" in the order just checked, and index 1 further down is "B".
    for (auto& t : out[3].tables) a_tables.push_back(t.name);
    EXPECT_EQ(a_tables, (std::vector<std::string>{"a", "ab", "z"}));
    // Key names follow the rows (column order), not key order.
    EXPECT_EQ(out[1].tables[0].primary_key, (std::vector<std::string>{"k2", "k1"}));
    ASSERT_EQ(out[1].tables[0].columns.size(), 3u);
    // The column that is not a key stays between the two key columns, so collecting the key names
    // must not regroup the columns.
    EXPECT_EQ(out[1].tables[0].columns[1].name, "x");
    EXPECT_TRUE(group_schema_rows({}).empty());
}

TEST(SchemaTree, ProgressPayloadIsAGenericObject) {
    // The phase is passed first but message is printed first: this payload sorts its members by
    // name, unlike the encoders in the other tests, which keep a declared order.
    EXPECT_EQ(schema_progress_payload("loading", "Loading database schema..."),
              R"({"message":"Loading database schema...","phase":"loading"})");
    EXPECT_EQ(schema_progress_payload("complete", "Loaded 0 schemas"), R"({"message":"Loaded 0 schemas","phase":"complete"})");
}

TEST(RowCount, EncodesCountThenFlag) {
    // A count of -1 goes out unchanged with its flag. The encoder neither clamps it nor turns it
    // into null.
    EXPECT_EQ(to_json_text(encode_row_count_result({-1, true})), R"({"count":-1,"is_estimate":true})");
    EXPECT_EQ(to_json_text(encode_row_count_result({42, false})), R"({"count":42,"is_estimate":false})");
}

TEST(TableStructure, CombinesTheSixStatements) {
    StructureRows rows;
    // Each column tests one rule: a1 is in one foreign key, a2 in two, u has a unique constraint,
    // and ui has only a unique index.
    rows.columns = {{"a1", "integer", false, std::nullopt},
                    {"a2", "integer", false, std::nullopt},
                    {"u", "text", true, "'x'::text"},
                    {"ui", "text", true, std::nullopt}};
    // The key lists a2 before a1, the reverse of the column order. The output must keep the key's
    // own order, while the per-column flag depends only on membership.
    rows.primary_keys = {{"t_pkey", {"a2", "a1"}}};
    // Columns pair with referenced columns by position, so a1 points to b1 in fk_a. a2 is in both
    // keys and its reference comes from fk_b, the later one. The foreign_keys list still shows
    // both in full.
    rows.foreign_keys = {
        {"fk_a", {"a1", "a2"}, "s", "p", {"b1", "b2"}, "CASCADE", "NO ACTION"},
        {"fk_b", {"a2"}, "s", "q", {"id"}, "SET NULL", "RESTRICT"},
    };
    // The unique index on ui leaves its is_unique false, as the flag follows unique_constraints
    // and not indexes. The primary key columns stay false for the same reason, although their
    // index is unique too.
    rows.indexes = {{"t_pkey", {"a2", "a1"}, true, true, "btree"}, {"t_ui_idx", {"ui"}, true, false, "btree"}};
    rows.unique_constraints = {{"u"}};
    rows.check_constraints = {{"t_check", "CHECK ((a1 > 0))"}};
    auto s = combine_table_structure("s", "t", rows);
    EXPECT_EQ(to_json_text(encode_detailed_table_structure(s)),
              R"({"schema":"s","table":"t","columns":[)"
              R"({"name":"a1","data_type":"integer","nullable":false,"default":null,"is_primary_key":true,"is_foreign_key":true,"is_unique":false,)"
              R"("foreign_key_ref":{"schema":"s","table":"p","column":"b1","on_delete":"CASCADE","on_update":"NO ACTION"}},)"
              R"({"name":"a2","data_type":"integer","nullable":false,"default":null,"is_primary_key":true,"is_foreign_key":true,"is_unique":false,)"
              R"("foreign_key_ref":{"schema":"s","table":"q","column":"id","on_delete":"SET NULL","on_update":"RESTRICT"}},)"
              R"({"name":"u","data_type":"text","nullable":true,"default":"'x'::text","is_primary_key":false,"is_foreign_key":false,"is_unique":true,"foreign_key_ref":null},)"
              R"({"name":"ui","data_type":"text","nullable":true,"default":null,"is_primary_key":false,"is_foreign_key":false,"is_unique":false,"foreign_key_ref":null}],)"
              R"("primary_key":{"name":"t_pkey","columns":["a2","a1"]},)"
              R"("foreign_keys":[{"name":"fk_a","columns":["a1","a2"],"referenced_schema":"s","referenced_table":"p","referenced_columns":["b1","b2"],"on_delete":"CASCADE","on_update":"NO ACTION"},)"
              R"({"name":"fk_b","columns":["a2"],"referenced_schema":"s","referenced_table":"q","referenced_columns":["id"],"on_delete":"SET NULL","on_update":"RESTRICT"}],)"
              R"("indexes":[{"name":"t_pkey","columns":["a2","a1"],"is_unique":true,"is_primary":true,"index_type":"btree"},)"
              R"({"name":"t_ui_idx","columns":["ui"],"is_unique":true,"is_primary":false,"index_type":"btree"}],)"
              R"J("check_constraints":[{"name":"t_check","definition":"CHECK ((a1 > 0))"}]})J");

    // With no rows at all the lists become empty arrays, and only primary_key becomes null. The
    // schema and table names come from the arguments, so they are present even then.
    auto empty = combine_table_structure("x", "y", StructureRows{});
    EXPECT_EQ(to_json_text(encode_detailed_table_structure(empty)),
              R"({"schema":"x","table":"y","columns":[],"primary_key":null,"foreign_keys":[],"indexes":[],"check_constraints":[]})");
}

TEST(Relationships, FkActionWords) {
    // The codes are single lower-case letters matched exactly. An empty, longer, upper-case or
    // unknown code falls back to NO ACTION and is not an error.
    std::map<std::string, std::string> cases = {{"c", "CASCADE"},   {"d", "SET DEFAULT"}, {"n", "SET NULL"},
                                                {"r", "RESTRICT"},  {"a", "NO ACTION"},   {"x", "NO ACTION"},
                                                {"", "NO ACTION"},  {"cc", "NO ACTION"},  {"C", "NO ACTION"}};
    for (auto& [code, word] : cases) EXPECT_EQ(fk_action(code), word) << code;
}

// A fixed graph: links by table name, with counters of the look-ups made.
struct Graph {
    // The maps are read with operator[], so a table without an entry answers an empty list. The
    // calls vector is shared by both directions, which lets a test check how outbound and inbound
    // look-ups interleave.
    std::map<std::string, std::vector<ForeignKeyLink>> out, in;
    std::vector<std::string> calls;
    ForeignKeyLookup outbound() {
        // The lambda holds a pointer to the graph, so the graph must outlive the walk that uses
        // the look-up.
        return [this](const TableNode& n) {
            // Recorded before the answer is chosen, so a look-up that fails is listed as well.
            calls.push_back("out:" + n.table);
            if (n.table == "broken") return answer(fail("Failed to load outbound FKs: boom"));
            return answer(out[n.table]);
        };
    }
    ForeignKeyLookup inbound() {
        return [this](const TableNode& n) {
            calls.push_back("in:" + n.table);
            return answer(in[n.table]);
        };
    }
    // Wraps a ready answer as a coroutine, to match what the walk awaits. The parameter is taken
    // by value so that it lives in the coroutine frame; a reference could dangle by the time the
    // body runs.
    static runtime::awaitable<Result<std::vector<ForeignKeyLink>>> answer(Result<std::vector<ForeignKeyLink>> r) {
        co_return r;
    }
};

ForeignKeyLink link(std::string name, std::string other) {
    // Only the constraint name and the other table vary. For an outbound link the other table is
    // the target, and for an inbound one it is the table that holds the key.
    return ForeignKeyLink{std::move(name), TableNode{"s", std::move(other)}, {"c"}, {"id"}, "NO ACTION", "CASCADE"};
}

std::string node_list(const TableRelationships& r) {
    // Every name is followed by a space, the last one too, so the expected strings end in a space.
    std::string s;
    for (auto& n : r.nodes) s += n.table + " ";
    return s;
}

std::string edge_list(const TableRelationships& r) {
    std::string s;
    // Writes each edge from the holder of the key to the table it refers to, so an inbound link
    // must come out turned round: d_a found at a reads d>a.
    for (auto& e : r.edges) s += e.constraint_name + ":" + e.from_table + ">" + e.to_table + " ";
    return s;
}

TEST(Relationships, BreadthFirstWalk) {
    // a -> b (twice), a -> a (self), b -> c, c -> a (cycle); d -> a (inbound only).
    Graph g;
    g.out["a"] = {link("a_b1", "b"), link("a_b2", "b"), link("a_self", "a")};
    g.out["b"] = {link("b_c", "c")};
    g.out["c"] = {link("c_a", "a")};
    // The self link is listed in both directions, as a real look-up would find it. That is why it
    // shows up twice in the edges once inbound links are followed.
    g.in["a"] = {link("a_self", "a"), link("c_a", "c"), link("d_a", "d")};
    g.in["b"] = {link("a_b1", "a"), link("a_b2", "a")};

    struct Case {
        int depth;
        bool inbound;
        std::string nodes, edges, calls;
    };
    // Depth counts rounds of look-ups: at 0 none are made, and at 1 only a is asked. At 2 without
    // inbound links, c is found through b but not asked itself. Nodes are listed once, but edges
    // are not merged: a_b1 appears from a's outbound side and again from b's inbound side. At 255
    // the walk ends after a, b and c, because c leads back to a, which is already known.
    for (const Case& c : std::vector<Case>{
             {0, false, "a ", "", ""},
             {0, true, "a ", "", ""},
             {1, false, "a b ", "a_b1:a>b a_b2:a>b a_self:a>a ", "out:a "},
             {1, true, "a b c d ", "a_b1:a>b a_b2:a>b a_self:a>a a_self:a>a c_a:c>a d_a:d>a ", "out:a in:a "},
             {2, false, "a b c ", "a_b1:a>b a_b2:a>b a_self:a>a b_c:b>c ", "out:a out:b "},
             {2, true, "a b c d ",
              "a_b1:a>b a_b2:a>b a_self:a>a a_self:a>a c_a:c>a d_a:d>a b_c:b>c a_b1:a>b a_b2:a>b c_a:c>a ",
              "out:a in:a out:b in:b out:c in:c out:d in:d "},
             {255, false, "a b c ", "a_b1:a>b a_b2:a>b a_self:a>a b_c:b>c c_a:c>a ", "out:a out:b out:c "},
         }) {
        // The graph is shared by the cases, so the record of calls must be emptied before each
        // walk.
        g.calls.clear();
        // The walk takes its depth as an 8-bit number, so 255 is the largest a case can ask for;
        // 256 would wrap to 0.
        auto r = test::run_sync(walk_relationships(TableNode{"s", "a"}, static_cast<std::uint8_t>(c.depth), c.inbound,
                                                   g.outbound(), g.inbound()));
        ASSERT_TRUE(r.ok()) << r.error();
        std::string calls;
        for (auto& x : g.calls) calls += x + " ";
        EXPECT_EQ(node_list(*r), c.nodes) << c.depth << c.inbound;
        EXPECT_EQ(edge_list(*r), c.edges) << c.depth << c.inbound;
        EXPECT_EQ(calls, c.calls) << c.depth << c.inbound;
        EXPECT_EQ(r->center_table, (TableNode{"s", "a"}));
    }
}

TEST(Relationships, AFailedLookupStopsTheWalk) {
    Graph g;
    // The failing table is one step away from the start, so the first look-up succeeds and the
    // second fails. The depth of 3 is enough to reach it.
    g.out["a"] = {link("a_broken", "broken")};
    auto r = test::run_sync(walk_relationships(TableNode{"s", "a"}, 3, false, g.outbound(), g.inbound()));
    ASSERT_FALSE(r.ok());
    // The look-up's text comes back unchanged, with no prefix added and no partial result in its
    // place.
    EXPECT_EQ(r.error(), "Failed to load outbound FKs: boom");
}

TEST(Relationships, NodesAreTheSameOnlyWhenBothNamesMatchExactly) {
    Graph g;
    // One link differs from the start only in the case of the schema, the other only in the case
    // of the table. Folding case in either name would merge nodes and give fewer than three.
    g.out["a"] = {ForeignKeyLink{"k1", TableNode{"S", "a"}, {"c"}, {"id"}, "NO ACTION", "NO ACTION"},
                  ForeignKeyLink{"k2", TableNode{"s", "A"}, {"c"}, {"id"}, "NO ACTION", "NO ACTION"}};
    auto r = test::run_sync(walk_relationships(TableNode{"s", "a"}, 1, false, g.outbound(), g.inbound()));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->nodes.size(), 3u);
    EXPECT_EQ(to_json_text(encode_table_relationships(*r)),
              R"({"center_table":{"schema":"s","table":"a"},"nodes":[{"schema":"s","table":"a"},{"schema":"S","table":"a"},{"schema":"s","table":"A"}],)"
              R"("edges":[{"from_schema":"s","from_table":"a","from_columns":["c"],"to_schema":"S","to_table":"a","to_columns":["id"],"constraint_name":"k1","on_delete":"NO ACTION","on_update":"NO ACTION"},)"
              R"({"from_schema":"s","from_table":"a","from_columns":["c"],"to_schema":"s","to_table":"A","to_columns":["id"],"constraint_name":"k2","on_delete":"NO ACTION","on_update":"NO ACTION"}]})");
}

TEST(PgArrayText, ParsesQuotedEscapedAndNullElements) {
    using V = std::vector<std::optional<std::string>>;
    struct Case {
        std::string in;
        V out;
    };
    // Quoting decides the meaning: a bare NULL in either case is a null, while "NULL" in quotes is
    // text. Commas and braces inside quotes are plain characters, and a backslash makes the next
    // character literal. A bounds prefix such as [0:1]= is skipped and leaves no trace in the
    // result.
    for (const Case& c : std::vector<Case>{
             {"{}", {}},
             {"{a}", {"a"}},
             {"{a,b,c}", {"a", "b", "c"}},
             {R"({"a b","c,d","e\"f","g\\h"})", {"a b", "c,d", "e\"f", "g\\h"}},
             {R"({NULL,"NULL",null})", {std::nullopt, "NULL", std::nullopt}},
             {R"({"{x}",""})", {"{x}", ""}},
             {"[0:1]={x,y}", {"x", "y"}},
             {"{\xc3\xa9t\xc3\xa9}", {"\xc3\xa9t\xc3\xa9"}},
         }) {
        auto r = parse_pg_text_array(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.in;
    }
    // These fail for missing or unclosed braces, an unclosed quote, an empty element after a
    // comma, a nested array, and a quote that opens in the middle of an element.
    for (std::string bad : {"", "a", "{", "{\"a}", "{a,}", "{{a}}", "{a\"b}"})
        EXPECT_FALSE(parse_pg_text_array(bad).ok()) << bad;
}

// The readers answer the value or the one failure text naming the column; no kind is read as another.
TEST(CellReads, AnswerTheValueOrNameTheColumnAndReason) {
    // The cells are addressed by index from here on: 0 is text, 1 null, 2 a boolean, 3 and 4
    // integers, 5 is 2^63, 6 and 7 are array texts, and 8 is a fraction. There are nine, so index
    // 9 is the first one past the end.
    const CellRow r{Cell{std::string("name")}, Cell{}, Cell{true}, Cell{std::int64_t{-7}}, Cell{std::uint64_t{42}},
                    Cell{std::uint64_t{1} << 63}, Cell{std::string(R"({"a b",c})")}, Cell{std::string("{a,NULL}")},
                    Cell{2.5}};
    EXPECT_EQ(*cell_text(r, 0), "name");
    EXPECT_EQ(*cell_opt_text(r, 0), std::optional<std::string>("name"));
    // There are two layers: the read itself succeeds, and the optional inside it is empty.
    // cell_text on the same null cell is a failure.
    EXPECT_FALSE(cell_opt_text(r, 1)->has_value());
    EXPECT_TRUE(*cell_bool(r, 2));
    EXPECT_EQ(*cell_int64(r, 3), -7);
    // An unsigned cell reads as a signed integer as long as it fits. Cell 5 holds
    // 9223372036854775808, one more than the int64 maximum, and must fail instead of turning
    // negative.
    EXPECT_EQ(*cell_int64(r, 4), 42);
    EXPECT_EQ(*cell_text_array(r, 6), (std::vector<std::string>{"a b", "c"}));
    // The fixed texts cover a null, a wrong kind, a missing column, a number out of range and two
    // array faults. The array cases differ: "{a,NULL}" parses but has a null where a plain text is
    // needed, while "name" is no array at all.
    const std::vector<std::pair<std::string, std::string>> failures{
        {cell_text(r, 1).error(), "error retrieving column 1: unexpected null value"},
        {cell_text(r, 3).error(), "error retrieving column 3: cannot read an integer value as text"},
        {cell_text(r, 9).error(), "error retrieving column 9: no such column"},
        {cell_bool(r, 0).error(), "error retrieving column 0: cannot read a text value as boolean"},
        {cell_bool(r, 1).error(), "error retrieving column 1: unexpected null value"},
        {cell_int64(r, 8).error(), "error retrieving column 8: cannot read a number value as integer"},
        {cell_int64(r, 5).error(), "error retrieving column 5: integer out of range"},
        {cell_text_array(r, 7).error(), "error retrieving column 7: unexpected null array element"},
        {cell_text_array(r, 0).error(), "error retrieving column 0: malformed array value"},
    };
    for (const auto& [got, want] : failures) EXPECT_EQ(got, want);
}

}  // namespace
