// A statement that fails after some of its rows were sent, on every engine and every way rows
// are read (a page, all rows, the export): the answer is the error alone, and the export leaves
// no file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/query/export_progress.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

struct Case {
    const char* name;
    DbType db;
    const char* sql;  // rows 1 and 2 succeed, row 3 fails
    const char* error;
};

class RowErrors : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
    CommandHarness h;
    void SetUp() override {
        const DbType db = GetParam().db;
        if (db == DbType::postgres) {
            TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
            ASSERT_TRUE(h.open("c", server_config(db)).ok());
        } else if (db == DbType::mysql) {
            TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT");
            ASSERT_TRUE(h.open("c", server_config(db)).ok());
        } else {
            ASSERT_TRUE(h.open("c", sqlite_config(dir.path / "x.db")).ok());
        }
    }
};

TEST_P(RowErrors, AnswerTheErrorAlone) {
    const Case& c = GetParam();
    auto page = run_query(h, "c", c.sql, 100, 0);
    ASSERT_FALSE(page.ok()) << page.value();
    EXPECT_EQ(page.error(), c.error);
    auto all = run_query_all(h, "c", c.sql);
    ASSERT_FALSE(all.ok()) << all.value();
    EXPECT_EQ(all.error(), c.error);

    for (bool headers : {true, false}) {
        const auto path = dir.path / (headers ? "h.csv" : "n.csv");
        ExportCsvChunkedArgs a{"c", c.sql, path.string(), headers, {}, std::string("E1"), std::nullopt};
        auto exported = run_sync(cmd_export_csv_chunked(h.ctx(), a));
        ASSERT_FALSE(exported.ok()) << exported.value();
        EXPECT_EQ(exported.error(), c.error);
    }
    // Neither the target nor its temporary file is left.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find("csv"), std::string::npos) << entry.path();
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
