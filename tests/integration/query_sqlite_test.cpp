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
