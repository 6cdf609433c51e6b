// run_query / run_query_all / cancel_query on real SQLite files.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

class SqliteQuery : public ::testing::Test {
protected:
    TempDir dir;
    CommandHarness h;
    void SetUp() override {
        auto r = h.open("lite", sqlite_config(dir.path / "q.db"));
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

TEST_F(SqliteQuery, ValuesFollowTheirStorageClass) {
    exec_ok(h, "lite", "CREATE TABLE v (id INTEGER PRIMARY KEY, a, b INTEGER, c REAL, d TEXT, e BLOB)");
    struct Case {
        std::string a, b, c, d, e;  // SQL literals
        std::string expected;       // the row's JSON text (without id)
    };
    const std::vector<Case> cases = {
        {"42", "'abc'", "1.5", "'h\u00e9'", "x'00FF10'", "[42,\"abc\",1.5,\"h\u00e9\",\"base64:AP8Q\"]"},
        {"'42'", "9223372036854775807", "1e999", "CAST(x'C328' AS TEXT)", "x''", "[\"42\",9223372036854775807,null,\"base64:wyg=\",\"base64:\"]"},
        {"NULL", "-9223372036854775808", "-1e999", "'line\nnext'", "NULL", "[null,-9223372036854775808,null,\"line\\nnext\",null]"},
        {"0.1", "1", "100", "''", "'text in blob'", "[0.1,1,100.0,\"\",\"text in blob\"]"},
    };
    std::vector<std::string> expected;
    int id = 0;
    for (const auto& c : cases) {
        exec_ok(h, "lite", "INSERT INTO v VALUES (" + std::to_string(++id) + ", " + c.a + ", " + c.b + ", " + c.c + ", " +
                               c.d + ", " + c.e + ")");
        expected.push_back(c.expected);
    }
    auto r = run_query(h, "lite", "SELECT a, b, c, d, e FROM v ORDER BY id");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(row_texts(*r), expected);
    auto j = Json::parse(*r);
    EXPECT_EQ(to_json_text(j["columns"]), "[\"a\",\"b\",\"c\",\"d\",\"e\"]");
    // The answer text itself writes integers with all their digits and reals as reals.
    EXPECT_NE(r->find("9223372036854775807"), std::string::npos);
    EXPECT_NE(r->find("100.0"), std::string::npos);
}

TEST_F(SqliteQuery, PagesAndReportsErrors) {
    exec_ok(h, "lite", "CREATE TABLE r (n INTEGER)");
    exec_ok(h, "lite", "INSERT INTO r WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 150) SELECT n FROM s");
    struct Case {
        std::optional<std::int64_t> limit, offset;
        std::size_t rows;
        bool has_more;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, 100, true}, {100, 100, 50, false},
                                           {100, 150, 0, false}, {0, 0, 0, true}}) {
        auto r = run_query(h, "lite", "select * from r order by n;", c.limit, c.offset);
        ASSERT_TRUE(r.ok()) << r.error();
        auto j = Json::parse(*r);
        EXPECT_EQ(to_json_text(j["columns"]), "[\"n\"]");
        EXPECT_EQ(j["rows"].size(), c.rows);
        EXPECT_EQ(j["has_more"].get<bool>(), c.has_more);
    }
    auto upd = run_query(h, "lite", "UPDATE r SET n = n + 1000 WHERE n <= 3");
    ASSERT_TRUE(upd.ok()) << upd.error();
    EXPECT_EQ(*upd, "{\"columns\":[],\"rows\":[],\"has_more\":false}");
    auto count = run_query(h, "lite", "SELECT count(*) AS c FROM r WHERE n > 1000");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(row_texts(*count), std::vector<std::string>{"[3]"});

    auto syntax = run_query(h, "lite", "SELEC 1");
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().rfind("Query describe failed: ", 0), 0u) << syntax.error();
    auto runtime_error = run_query(h, "lite", "INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(runtime_error.ok());
    EXPECT_EQ(runtime_error.error().rfind("Query describe failed: ", 0), 0u) << runtime_error.error();
    auto constraint = run_query(h, "lite", "SELECT abs(-9223372036854775808)");
    ASSERT_FALSE(constraint.ok());
    EXPECT_EQ(constraint.error().rfind("Query failed: ", 0), 0u) << constraint.error();
    auto two = run_query(h, "lite", "SELECT 1; SELECT 2");
    ASSERT_FALSE(two.ok());
    auto semi = run_query(h, "lite", ";");
    ASSERT_TRUE(semi.ok()) << semi.error();
    EXPECT_EQ(*semi, "{\"columns\":[],\"rows\":[],\"has_more\":false}");
    auto ok = run_query(h, "lite", "SELECT 1 AS one");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "{\"columns\":[\"one\"],\"rows\":[[1]],\"has_more\":false}");

    auto five = run_query_all(h, "lite", "SELECT * FROM r LIMIT 5");
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(Json::parse(*five)["rows"].size(), 5u);
    EXPECT_TRUE(has_log(h, "Full query returned 5 rows"));

    auto c = cancel_query(h, "lite", "any");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*c, "false");
    EXPECT_TRUE(has_log(h, "Query cancellation not supported for this database"));
}

TEST_F(SqliteQuery, LongPreviewIsCutOnACharacterBoundary) {
    // Bytes 99 and 100 are the two bytes of one "é": a cut at byte 100 would split it.
    const std::string head = "SELECT '" + std::string(91, 'a');
    ASSERT_EQ(head.size(), 99u);
    const std::string sql = head + "\u00e9\u00e9' AS x";
    auto r = run_query(h, "lite", sql);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(has_log(h, "Running query (limit=100, offset=0): " + head + "..."))
        << ::testing::PrintToString(h.messages());
}

}  // namespace
}  // namespace tessiva::test
