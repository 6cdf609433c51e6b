// A statement that fails after some of its rows were sent, on every engine, read as a page and
// as all rows: the answer is the error alone. (The export of such a statement is one of the cases
// of export_failures_test.)
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/integration/engine_fixture.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

struct Case {
    const char* name;
    DbType db;
    const char* sql;  // rows 1 and 2 succeed, row 3 fails
    const char* error;
};

class RowErrors : public OnEngine<Case> {};

TEST_P(RowErrors, AnswerTheErrorAlone) {
    const Case& c = GetParam();
    auto page = run_query(h, "c", c.sql, 100, 0);
    ASSERT_FALSE(page.ok()) << page.value();
    EXPECT_EQ(page.error(), c.error);
    auto all = run_query_all(h, "c", c.sql);
    ASSERT_FALSE(all.ok()) << all.value();
    EXPECT_EQ(all.error(), c.error);

    // The session is still usable.
    auto after = run_query_all(h, "c", "SELECT 1 AS one");
    ASSERT_TRUE(after.ok()) << after.error();
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RowErrors,
    ::testing::Values(
        Case{"postgres", DbType::postgres,
             "SELECT CASE WHEN n > 2 THEN 1 / (n - n) ELSE n END AS v FROM generate_series(1, 5) AS n",
             "Query failed: ERROR:  division by zero"},
        Case{"mysql", DbType::mysql, "SELECT IF(seq > 2, (SELECT 1 UNION ALL SELECT 2), seq) AS v FROM seq_1_to_5",
             "Query failed: Subquery returns more than 1 row"},
        Case{"sqlite", DbType::sqlite,
             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) "
             "SELECT CASE WHEN n > 2 THEN abs(-9223372036854775808) ELSE n END AS v FROM r",
             "Query failed: integer overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::test
