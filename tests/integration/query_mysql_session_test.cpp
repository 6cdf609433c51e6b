// run_query / run_query_all on MariaDB: statements that change rows and answer them (RETURNING),
// and statement text read the way the running session reads strings (sql_mode).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/client_oracle.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

#define REQUIRE_MY() TESSIVA_REQUIRE_ENV(my_port_, "TESSIVA_MY_PORT_NOTLS")

Json answer_of(const Answer& a) {
    EXPECT_TRUE(a.ok()) << a.error();
    return a.ok() ? Json::parse(*a) : Json::object({{"columns", Json::array()}, {"rows", Json::array()}, {"has_more", false}});
}

std::int64_t count_rows(CommandHarness& h, const std::string& where) {
    auto j = answer_of(run_query_all(h, "c", "SELECT COUNT(*) FROM t WHERE " + where));
    return j.at("rows").empty() ? -1 : j.at("rows")[0][0].get<std::int64_t>();
}

// Every row a RETURNING statement answers comes back, more than a page's worth included: the
// statement runs once, as written, never inside the paging wrapper.
TEST(MySqlSessionQuery, ReturningAnswersEveryChangedRow) {
    REQUIRE_MY();
    CommandHarness h;
    oracle::FreshDatabases fresh(h, DbType::mysql, {"returning_rows_my"});
    ASSERT_TRUE(fresh.ready);
    struct Case {
        std::string label, sql;
        std::vector<std::string> columns;
        std::string first_row, changed;  // the first answered row; a condition true for the changed rows
    };
    const std::vector<Case> cases = {
        {"delete", "DELETE FROM t WHERE id <= 120 RETURNING id, label;", {"id", "label"}, "[1,\"r1\"]", "id <= 120"},
        {"insert_select", "INSERT INTO t SELECT id + 1000, CONCAT('n', id) FROM t WHERE id <= 120 RETURNING *",
         {"id", "label"}, "[1001,\"n1\"]", "id > 1000"},
        {"replace", "REPLACE INTO t SELECT id, 'again' FROM t WHERE id <= 120 RETURNING label, id * 2 AS twice",
         {"label", "twice"}, "[\"again\",2]", "label = 'again'"},
    };
    for (const auto& c : cases) {
        for (bool paged : {true, false}) {
            SCOPED_TRACE(c.label + (paged ? " run_query" : " run_query_all"));
            exec_ok(h, "c", "DROP TABLE IF EXISTS t");
            exec_ok(h, "c", "CREATE TABLE t (id INT PRIMARY KEY, label VARCHAR(20) CHARACTER SET utf8mb4)");
            exec_ok(h, "c", "INSERT INTO t SELECT seq, CONCAT('r', seq) FROM seq_1_to_150");
            auto j = answer_of(paged ? run_query(h, "c", c.sql, 100, 0) : run_query_all(h, "c", c.sql));
            EXPECT_EQ(j.at("columns"), Json(c.columns));
            ASSERT_EQ(j.at("rows").size(), 120u);
            EXPECT_EQ(to_json_text(j.at("rows")[0]), c.first_row);
            EXPECT_EQ(j.at("has_more"), false);
            EXPECT_EQ(count_rows(h, c.changed), c.label == "delete" ? 0 : 120);
        }
    }
}

// With NO_BACKSLASH_ESCAPES in the session's sql_mode a backslash is an ordinary character in a
// string; the statement is read so on the session it runs on, and as before once the mode is gone.
TEST(MySqlSessionQuery, StringsReadAsTheSessionsSqlModeSays) {
    REQUIRE_MY();
    CommandHarness h;
    oracle::FreshDatabases fresh(h, DbType::mysql, {"sql_mode_strings_my"});
    ASSERT_TRUE(fresh.ready);
    exec_ok(h, "c", "CREATE TABLE t (id INT PRIMARY KEY)");
    exec_ok(h, "c", "INSERT INTO t SELECT seq FROM seq_1_to_150");
    struct Case {
        std::string label;
        bool no_backslash_escapes;
        std::string sql;
        std::string columns, rows;
        bool has_more;
    };
    const std::vector<Case> cases = {
        {"semicolon_after_string", true, "SELECT 'a\\' AS x;", "[\"x\"]", "[[\"a\\\\\"]]", false},
        {"comment_after_semicolon", true, "SELECT 'a\\'; -- b' AS x", "[\"a\\\\\"]", "[[\"a\\\\\"]]", false},
        {"double_quoted", true, "SELECT \"a\\\" AS x, 'b' AS y;", "[\"x\",\"y\"]", "[[\"a\\\\\",\"b\"]]", false},
        // Words after such a string are statement text again: the page is still cut.
        {"paged_after_string", true, "SELECT id, 'a\\' AS x FROM t ORDER BY id;", "[\"id\",\"x\"]", "", true},
        {"limit_after_string", true, "SELECT id FROM t WHERE 'a\\' <> '' ORDER BY id LIMIT 120", "[\"id\"]", "", false},
        // The default reading: the backslash escapes the quote.
        {"escaped_quote", false, "SELECT 'a\\'; -- b' AS x", "[\"x\"]", "[[\"a'; -- b\"]]", false},
        {"escaped_quote_limit_inside", false, "SELECT id, 'a\\' LIMIT 1' AS x FROM t ORDER BY id", "[\"id\",\"x\"]", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.sql);
        exec_ok(h, "c",
                c.no_backslash_escapes ? "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"
                                       : "SET SESSION sql_mode = DEFAULT");
        oracle::wait_sessions_idle(h, "c");
        auto j = answer_of(run_query(h, "c", c.sql, 100, 0));
        EXPECT_EQ(to_json_text(j.at("columns")), c.columns);
        if (!c.rows.empty()) EXPECT_EQ(to_json_text(j.at("rows")), c.rows);
        else EXPECT_EQ(j.at("rows").size(), c.has_more ? 100u : 120u);
        EXPECT_EQ(j.at("has_more"), c.has_more);
    }
    exec_ok(h, "c", "SET SESSION sql_mode = DEFAULT");
}

// The export reads the statement as the session that runs it does, too.
TEST(MySqlSessionQuery, ExportReadsStringsAsTheSessionsSqlModeSays) {
    REQUIRE_MY();
    CommandHarness h;
    oracle::FreshDatabases fresh(h, DbType::mysql, {"sql_mode_export_my"});
    ASSERT_TRUE(fresh.ready);
    TempDir dir;
    const auto path = (dir.path / "out.csv").string();
    struct Case {
        bool no_backslash_escapes;
        std::string sql, csv;
    };
    const std::vector<Case> cases = {
        {true, "SELECT 'a\\' AS x, 2 AS n;", "x,n\na\\,2\n"},
        {true, "SELECT 'a\\' AS x; -- b' AS y", "x\na\\\n"},
        {false, "SELECT 'a\\'; -- b' AS x;", "x\na'; -- b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        exec_ok(h, "c",
                c.no_backslash_escapes ? "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"
                                       : "SET SESSION sql_mode = DEFAULT");
        oracle::wait_sessions_idle(h, "c");
        auto r = run_sync(cmd_export_csv_chunked(h.ctx(), ExportCsvChunkedArgs{"c", c.sql, path, true, {}, {}, {}}));
        ASSERT_TRUE(r.ok()) << r.error();
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.csv);
    }
    exec_ok(h, "c", "SET SESSION sql_mode = DEFAULT");
}

}  // namespace
}  // namespace tessiva::test
