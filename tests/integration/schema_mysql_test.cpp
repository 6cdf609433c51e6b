// Schema commands against a real MariaDB: tables across two databases of their own, system
// databases left out, IS_NULLABLE and key marks, statistics-only row counts, the answers for the
// PostgreSQL-only commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/integration/schema_harness.hpp"

using namespace tessiva;
using namespace tessiva::test;

namespace {

// The fixture opens a pool, registers it as "my" and creates two databases with names unique to
// the run; the tests then send commands through the dispatcher and compare whole answers, and the
// teardown drops both databases. Expected trees are written as readable JSON and brought to one
// line by this helper, which keeps the order of the keys, so a changed key order fails the
// comparison too. Log and event checks rely on the fixture clearing the log once its statements
// have run.
std::string compact(const std::string& pretty) { return OrderedJson::parse(pretty).dump(); }

class MySqlSchema : public ::testing::Test {
protected:
    CommandHarness h;
    // Stays empty when no server is configured or the pool cannot be opened, which tells the
    // teardown that there is nothing to drop.
    std::optional<MySqlPool> pool;
    // "tsch_one" sorts before "tsch_two" whatever suffix follows, and the expected tree relies on
    // that order.
    std::string one = unique_name("tsch_one"), two = unique_name("tsch_two");

    void SetUp() override {
        // Leaves quietly when no server is configured; each test body then states the requirement
        // itself.
        if (env_or_empty("TESSIVA_MY_HOST").empty()) return;
        auto p = my_register(h, "my");
        ASSERT_TRUE(p.ok()) << p.error();
        // Stored before the statements run, so the teardown still drops the databases when one of
        // them fails halfway.
        pool = *p;
        // The table pairs declares b before a but its key as (a, b), so column order and key order
        // can be told apart. The final ANALYZE refreshes the statistics that the row count test
        // reads.
        auto r = my_run_all(*pool, {
            "CREATE DATABASE `" + one + "`",
            "CREATE TABLE `" + one + "`.customers (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(200) NOT NULL, "
            "note TEXT NULL, score INT DEFAULT 5)",
            "CREATE TABLE `" + one + "`.pairs (b INT NOT NULL, a INT NOT NULL, v VARCHAR(10), PRIMARY KEY (a, b))",
            "CREATE DATABASE `" + two + "`",
            "CREATE TABLE `" + two + "`.items (code CHAR(3) NOT NULL, qty INT NULL)",
            "CREATE VIEW `" + two + "`.item_view AS SELECT code FROM `" + two + "`.items",
            "INSERT INTO `" + two + "`.items VALUES ('abc', 1), ('def', 2), ('ghi', 3)",
            "ANALYZE TABLE `" + two + "`.items",
        });
        ASSERT_TRUE(r.ok()) << r.error();
        h.state.clear_logs();
    }
    void TearDown() override {
        // IF EXISTS covers a setup that stopped early, and a failed drop is deliberately not
        // reported as a test failure.
        if (pool) (void)my_run_all(*pool, {"DROP DATABASE IF EXISTS `" + one + "`", "DROP DATABASE IF EXISTS `" + two + "`"});
    }
};

TEST_F(MySqlSchema, TreeListsEveryVisibleDatabaseButTheSystemOnes) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_MY_HOST");
    auto a = call_command(h, "get_schema", {{"connectionId", "my"}});
    ASSERT_TRUE(a.ok()) << a.error();
    auto tree = OrderedJson::parse(*a);
    std::vector<std::string> names;
    std::string ours;
    for (auto& s : tree["schemas"]) {
        names.push_back(s["name"].get<std::string>());
        // The server may hold other databases, so only the two made here are compared in full; the
        // rest count towards the names alone.
        if (names.back() == one || names.back() == two) ours += (ours.empty() ? "" : ",") + s.dump();
    }
    for (const char* system : {"information_schema", "mysql", "performance_schema", "sys"})
        EXPECT_EQ(std::find(names.begin(), names.end(), system), names.end()) << system;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The key of pairs is expected as b, a: it follows the columns, not the key's declaration.
    // Defaults come in two kinds: a NOT NULL column without a default gives JSON null, while a
    // nullable one gives the text "NULL".
    EXPECT_EQ("[" + ours + "]", compact(R"J([
 {"name":")J" + one + R"J(","tables":[
   {"name":"customers","columns":[
     {"name":"id","data_type":"int","nullable":false,"default":null,"is_primary_key":true},
     {"name":"email","data_type":"varchar","nullable":false,"default":null,"is_primary_key":false},
     {"name":"note","data_type":"text","nullable":true,"default":"NULL","is_primary_key":false},
     {"name":"score","data_type":"int","nullable":true,"default":"5","is_primary_key":false}],"primary_key":["id"]},
   {"name":"pairs","columns":[
     {"name":"b","data_type":"int","nullable":false,"default":null,"is_primary_key":true},
     {"name":"a","data_type":"int","nullable":false,"default":null,"is_primary_key":true},
     {"name":"v","data_type":"varchar","nullable":true,"default":"NULL","is_primary_key":false}],"primary_key":["b","a"]}]},
 {"name":")J" + two + R"J(","tables":[
   {"name":"items","columns":[
     {"name":"code","data_type":"char","nullable":false,"default":null,"is_primary_key":false},
     {"name":"qty","data_type":"int","nullable":true,"default":"NULL","is_primary_key":false}],"primary_key":[]}]}])J"));
    ASSERT_EQ(h.events.size(), 2u);
    // The number in the message counts every listed database, not just the two of this test.
    EXPECT_EQ(h.events[1].second, R"({"message":"Loaded )" + std::to_string(names.size()) + R"( schemas","phase":"complete"})");
}

TEST_F(MySqlSchema, RowCountIsTheStatisticWhateverExactSays) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_MY_HOST");
    for (bool exact : {true, false}) {
        // The exact flag changes only the wording of the log line; the answer is marked as an
        // estimate both times.
        auto a = call_command(h, "get_table_row_count", {{"connectionId", "my"}, {"schema", two}, {"table", "items"}, {"exact", exact}});
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(*a, R"({"count":3,"is_estimate":true})");
    }
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Getting exact row count for " + two + ".items", "Row count: 3 (estimate)",
                                                      "Getting estimated row count for " + two + ".items",
                                                      "Row count: 3 (estimate)"}));
    // The two failures differ: an unknown table yields no row at all, while a view yields a row
    // whose count is null.
    auto missing = call_command(h, "get_table_row_count", {{"connectionId", "my"}, {"schema", two}, {"table", "nope"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to get row count: the statement returned no row");
    auto view = call_command(h, "get_table_row_count", {{"connectionId", "my"}, {"schema", two}, {"table", "item_view"}});
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "Failed to get row count: unexpected null value in column 0");
}

TEST_F(MySqlSchema, StructureAndRelationshipsAreNotSupported) {
    TESSIVA_REQUIRE_ENV(host, "TESSIVA_MY_HOST");
    auto s = call_command(h, "get_table_structure", {{"connectionId", "my"}, {"schema", one}, {"table", "customers"}});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Table structure inspection is not yet supported for MySQL");
    auto r = call_command(h, "get_table_relationships",
                          {{"connectionId", "my"}, {"schema", one}, {"table", "customers"}, {"includeInbound", true}, {"depth", 2}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Table relationships are not yet supported for MySQL");
    // Both requests are logged before they are refused, with depth and inbound as the caller
    // passed them.
    EXPECT_EQ(h.messages(), (std::vector<std::string>{"Loading table structure for: " + one + ".customers",
                                                      "Loading relationships for: " + one + ".customers (depth=2, inbound=true)"}));
}

}  // namespace
