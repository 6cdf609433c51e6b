// Schema commands on real SQLite files: the one schema "main", the sqlite_master list and its
// LIKE rule, quoted names, declared types and defaults, counts that are always exact.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/integration/schema_harness.hpp"

using namespace tessiva;
using namespace tessiva::test;

namespace {

// Lets the expected JSON be laid out over several lines: parsing and dumping drops the layout. The
// result is compared as a string, so the member order written in the literal matters as much as
// the values.
std::string compact(const char* pretty) { return OrderedJson::parse(pretty).dump(); }

// Creates `path` and runs `sql` in it.
void fill_file(const std::string& path, const char* sql) {
    // A failed ASSERT returns from this helper only, so the calling test carries on after it with
    // the failure recorded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    // The message is copied because sqlite3_free releases the buffer, and the connection is closed
    // before the result is checked, so a failing script does not leave the file open.
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Names chosen around the LIKE rule, where "_" stands for any one character and ASCII case is
// ignored. With a pattern like sqlite_%, "sqlitedata" and "SQLite2" match and drop out of the
// list, while "sqlite" has no seventh character and stays. AUTOINCREMENT makes SQLite add its own
// sqlite_sequence table, which must not be listed either.
const char* FIXTURE = R"(
CREATE TABLE "we""ird" (id INTEGER PRIMARY KEY AUTOINCREMENT, label varchar(20) NOT NULL DEFAULT 'x');
CREATE TABLE sqlitedata (a);
CREATE TABLE SQLite2 (a);
CREATE TABLE sqlite (plain INT, untyped);
CREATE TABLE Zeta (n REAL DEFAULT 0.5);
CREATE TABLE pairs (b INT NOT NULL, a INT NOT NULL, v, PRIMARY KEY (a, b));
CREATE VIEW pair_view AS SELECT a FROM pairs;
INSERT INTO pairs VALUES (1, 2, 'x'), (3, 4, NULL);
INSERT INTO "we""ird" (label) VALUES ('y');
)";

// Nothing creates the file beforehand: registering a path that does not exist yet must succeed,
// and the schema list still holds "main" with an empty table array.
TEST(SqliteSchema, EmptyFileHasMainWithoutTables) {
    TempDir dir;
    CommandHarness h;
    ASSERT_TRUE(sqlite_register(h, "lite", (dir.path / "empty.db").string()).ok());
    auto a = call_command(h, "get_schema", {{"connectionId", "lite"}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(*a, R"({"schemas":[{"name":"main","tables":[]}]})");
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].second, R"({"message":"Loading database schema...","phase":"loading"})");
    EXPECT_EQ(h.events[1].second, R"({"message":"Loaded 1 schemas","phase":"complete"})");
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Loading schema for: lite", "Schema loaded: 1 schemas"}));
}

TEST(SqliteSchema, TablesInListOrderWithTheLikeRule) {
    TempDir dir;
    std::string path = (dir.path / "fixture.db").string();
    fill_file(path, FIXTURE);
    CommandHarness h;
    ASSERT_TRUE(sqlite_register(h, "lite", path).ok());
    auto a = call_command(h, "get_schema", {{"connectionId", "lite"}});
    ASSERT_TRUE(a.ok()) << a.error();
    // Tables come in byte order, not creation order: "Z" (0x5A) sorts before "p" (0x70). The
    // primary_key of pairs is ["b","a"], the order of the columns, though the key is declared as
    // (a, b). The id column is nullable because only a written NOT NULL counts, and defaults are
    // SQL source text, so 'x' keeps its quotes and 0.5 is a string. The view pair_view is not
    // listed.
    EXPECT_EQ(*a, compact(R"J({"schemas":[{"name":"main","tables":[
 {"name":"Zeta","columns":[{"name":"n","data_type":"REAL","nullable":true,"default":"0.5","is_primary_key":false}],"primary_key":[]},
 {"name":"pairs","columns":[
   {"name":"b","data_type":"INT","nullable":false,"default":null,"is_primary_key":true},
   {"name":"a","data_type":"INT","nullable":false,"default":null,"is_primary_key":true},
   {"name":"v","data_type":"","nullable":true,"default":null,"is_primary_key":false}],"primary_key":["b","a"]},
 {"name":"sqlite","columns":[
   {"name":"plain","data_type":"INT","nullable":true,"default":null,"is_primary_key":false},
   {"name":"untyped","data_type":"","nullable":true,"default":null,"is_primary_key":false}],"primary_key":[]},
 {"name":"we\"ird","columns":[
   {"name":"id","data_type":"INTEGER","nullable":true,"default":null,"is_primary_key":true},
   {"name":"label","data_type":"varchar(20)","nullable":false,"default":"'x'","is_primary_key":false}],"primary_key":["id"]}]}]})J"));
}

TEST(SqliteSchema, CountsAreExactWhateverExactSays) {
    TempDir dir;
    std::string path = (dir.path / "fixture.db").string();
    fill_file(path, FIXTURE);
    CommandHarness h;
    ASSERT_TRUE(sqlite_register(h, "lite", path).ok());
    struct Case {
        std::string schema, table;
        // Json rather than bool, so that a null can be sent as well as true and false.
        Json exact;
        std::string answer;
    };
    // An unknown schema name does not change the answer, and a view can be counted although
    // get_schema does not list it: pair_view gives the 2 rows of pairs.
    for (const Case& c : std::vector<Case>{
             {"main", "pairs", false, R"({"count":2,"is_estimate":false})"},
             {"main", "pairs", true, R"({"count":2,"is_estimate":false})"},
             {"elsewhere", "pairs", nullptr, R"({"count":2,"is_estimate":false})"},
             {"main", "we\"ird", false, R"({"count":1,"is_estimate":false})"},
             {"main", "pair_view", true, R"({"count":2,"is_estimate":false})"},
         }) {
        auto a = call_command(h, "get_table_row_count",
                              {{"connectionId", "lite"}, {"schema", c.schema}, {"table", c.table}, {"exact", c.exact}});
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(*a, c.answer) << c.table;
    }
    // These two entries belong to the first case, sent with exact=false: the request is logged as
    // estimated, yet the result is reported as exact.
    EXPECT_EQ(h.messages()[0], "Getting estimated row count for main.pairs");
    EXPECT_EQ(h.messages()[1], "Row count: 2 (exact)");
    // Empties the log so that the last check sees the messages of the failing call alone.
    h.state.clear_logs();
    // Leaves out "exact", which is logged like false. On failure no "Row count" line follows the
    // first message.
    auto missing = call_command(h, "get_table_row_count", {{"connectionId", "lite"}, {"schema", "main"}, {"table", "nope"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to get row count: no such table: nope");
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Getting estimated row count for main.nope"}));
}

// The readers put table names into their statements: a name holding quotes or a backslash, or
// a lone quote, reaches exactly its own table for the column list and for the count.
TEST(SqliteSchema, OddNamesReachTheirOwnTable) {
    TempDir dir;
    std::string path = (dir.path / "odd.db").string();
    // In SQL a doubled quote inside a quoted name is one quote, so """" names a table called by a
    // single ". The backslash is an ordinary character both in SQLite and in this raw string.
    fill_file(path, R"(
CREATE TABLE t (plain INT);
CREATE TABLE """" (quote_col TEXT);
CREATE TABLE "a'b\c" (back_col TEXT, second INT);
INSERT INTO t VALUES (1);
INSERT INTO """" VALUES ('x'), ('y');
INSERT INTO "a'b\c" VALUES ('x', 1), ('y', 2), ('z', 3);
)");
    CommandHarness h;
    ASSERT_TRUE(sqlite_register(h, "lite", path).ok());
    auto schema = call_command(h, "get_schema", {{"connectionId", "lite"}});
    ASSERT_TRUE(schema.ok()) << schema.error();
    struct Case {
        std::string table;
        std::vector<std::string> columns;
        int rows;
    };
    // Each table has its own columns and row count (1, 2, 3), so a statement that reached the
    // wrong table would show in either check.
    const std::vector<Case> cases = {{"t", {"plain"}, 1}, {"\"", {"quote_col"}, 2}, {"a'b\\c", {"back_col", "second"}, 3}};
    const Json tables = Json::parse(*schema)["schemas"][0]["tables"];
    ASSERT_EQ(tables.size(), cases.size()) << *schema;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        std::vector<std::string> columns;
        // A table missing from the list leaves the columns empty, and one listed twice adds them
        // twice; both fail the comparison.
        for (const auto& t : tables)
            if (t["name"] == c.table)
                for (const auto& col : t["columns"]) columns.push_back(col["name"].get<std::string>());
        EXPECT_EQ(columns, c.columns);
        auto count = call_command(h, "get_table_row_count", {{"connectionId", "lite"}, {"schema", "main"}, {"table", c.table}, {"exact", true}});
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(*count, R"({"count":)" + std::to_string(c.rows) + R"(,"is_estimate":false})");
    }
}

// Table "t" is never created, so the refusal cannot depend on the table. Each request is still
// logged with its arguments before it is refused.
TEST(SqliteSchema, StructureAndRelationshipsAreNotSupported) {
    TempDir dir;
    CommandHarness h;
    ASSERT_TRUE(sqlite_register(h, "lite", (dir.path / "x.db").string()).ok());
    auto s = call_command(h, "get_table_structure", {{"connectionId", "lite"}, {"schema", "main"}, {"table", "t"}});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Table structure inspection is not yet supported for SQLite");
    auto r = call_command(h, "get_table_relationships",
                          {{"connectionId", "lite"}, {"schema", "main"}, {"table", "t"}, {"includeInbound", false}, {"depth", 0}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Table relationships are not yet supported for SQLite");
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Loading table structure for: main.t",
                                                      "Loading relationships for: main.t (depth=0, inbound=false)"}));
}

}  // namespace
