// What reaches the server from the user's statement text: SELECT ... INTO sent as typed,
// trailing comments kept, text with nothing to run answered as an empty query, and strings read
// by the session's own rules. Each test works in a schema (PostgreSQL), a database (MariaDB) or
// a file (SQLite) of its own, named from the test.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/pg/pg_statement.hpp"
#include "tests/integration/engine_fixture.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

constexpr const char* kEmptyAnswer = R"({"columns":[],"rows":[],"has_more":false})";

// "c" opened on one engine, with a namespace of the test's own: `ns` prefixes table names
// ("st_name." on MariaDB, whose pooled sessions share no USE; "" elsewhere, where the
// PostgreSQL session's search_path or the SQLite file already is the test's own).
class StatementTextTest : public ::testing::TestWithParam<DbType> {
protected:
    TempDir dir;
    CommandHarness h;
    std::string own;  // schema or database name
    std::string ns;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        own = "st_" + std::string(info->name());
        for (auto& ch : own)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        TESSIVA_OPEN_ENGINE(h, GetParam(), dir);
        if (GetParam() == DbType::postgres) {
            exec_ok(h, "c", "DROP SCHEMA IF EXISTS " + own + " CASCADE");
            exec_ok(h, "c", "CREATE SCHEMA " + own);
            exec_ok(h, "c", "SET search_path TO " + own);
        } else if (GetParam() == DbType::mysql) {
            exec_ok(h, "c", "DROP DATABASE IF EXISTS " + own);
            exec_ok(h, "c", "CREATE DATABASE " + own);
            ns = own + ".";
        }
    }
    void TearDown() override {
        if (!h.state.find_connection("c")) return;
        if (GetParam() == DbType::postgres) (void)run_query_all(h, "c", "DROP SCHEMA IF EXISTS " + own + " CASCADE");
        if (GetParam() == DbType::mysql) (void)run_query_all(h, "c", "DROP DATABASE IF EXISTS " + own);
    }

    // A table `name` (n = 1..rows).
    void numbers(const std::string& name, int rows) {
        exec_ok(h, "c", "CREATE TABLE " + ns + name + " (n INT PRIMARY KEY)");
        exec_ok(h, "c", "INSERT INTO " + ns + name +
                            " WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                            std::to_string(rows) + ") SELECT n FROM s");
    }
    std::vector<std::string> rows_of(const std::string& sql) {
        auto r = run_query(h, "c", sql);
        EXPECT_TRUE(r.ok()) << sql << ": " << r.error();
        return r.ok() ? row_texts(*r) : std::vector<std::string>{};
    }
};

class ServerStatementText : public StatementTextTest {};

// A top-level INTO cannot stand inside the paging subquery: the statement goes as typed.
TEST_P(ServerStatementText, SelectIntoIsSentAsTyped) {
    if (GetParam() == DbType::mysql) {
        for (const char* sql : {"SELECT 41 + 1 INTO @x", "select 41 + 1 into @x; -- a note",
                                "SELECT 41 + 1 FROM DUAL FOR UPDATE INTO @x"}) {
            auto r = run_query(h, "c", sql);
            ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
            EXPECT_EQ(*r, kEmptyAnswer) << sql;
        }
        return;
    }
    auto r = run_query(h, "c", "SELECT 7 AS n INTO acc_into");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(rows_of("SELECT n FROM acc_into"), std::vector<std::string>{"[7]"});

    numbers("onek", 5);
    exec_ok(h, "c", "ALTER TABLE onek RENAME COLUMN n TO unique1");
    auto t = run_query(h, "c", "SELECT * INTO TABLE sitmp1 FROM onek WHERE onek.unique1 < 2");
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(rows_of("SELECT unique1 FROM sitmp1"), std::vector<std::string>{"[1]"});
}

// Only semicolons are cut from the end: the comment after them stays in what is sent, and a
// statement ending in "; -- note" still pages.
TEST_P(StatementTextTest, TrailingCommentsStayAndStillPage) {
    numbers("t", 150);
    auto r = run_query(h, "c", "SELECT n FROM " + ns + "t ORDER BY n; -- note", 100, 0);
    ASSERT_TRUE(r.ok()) << r.error();
    auto j = Json::parse(*r);
    EXPECT_EQ(j["rows"].size(), 100u);
    EXPECT_TRUE(j["has_more"].get<bool>());

    if (GetParam() == DbType::mysql) {
        // The page's sort form for MariaDB keeps its ORDER BY with a limit in an executable
        // comment, and its rows are still paged.
        auto sorted = run_query(h, "c", "SELECT * FROM (SELECT n FROM " + ns + "t\n) AS filtered_data ORDER BY `n` DESC /*!LIMIT 18446744073709551615*/", 100, 0);
        ASSERT_TRUE(sorted.ok()) << sorted.error();
        auto s = Json::parse(*sorted);
        EXPECT_EQ(s["rows"].size(), 100u);
        EXPECT_EQ(to_json_text(s["rows"][0]), "[150]");
        EXPECT_TRUE(s["has_more"].get<bool>());

        // A routine's body keeps its last line's comment, as MariaDB's own client sends it.
        auto c = run_query(h, "c", "CREATE FUNCTION " + ns + "f() RETURNS INT RETURN 1 # the last line of the body");
        ASSERT_TRUE(c.ok()) << c.error();
        EXPECT_EQ(rows_of("SELECT ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" + own +
                          "' AND ROUTINE_NAME = 'f'"),
                  std::vector<std::string>{R"(["RETURN 1 # the last line of the body"])"});
    } else if (GetParam() == DbType::sqlite) {
        // Unwrapped, the comment after the last token goes with the statement.
        auto c = run_query(h, "c", "CREATE TABLE kept (a INT) -- the last word");
        ASSERT_TRUE(c.ok()) << c.error();
        EXPECT_EQ(rows_of("SELECT count(*) FROM kept"), std::vector<std::string>{"[0]"});
    } else {
        // The server's record of the running statement is the text as sent.
        auto q = rows_of("SELECT query FROM pg_stat_activity WHERE pid = pg_backend_pid(); -- the last word");
        ASSERT_EQ(q.size(), 1u);
        EXPECT_NE(q[0].find("pg_backend_pid() -- the last word\\n) AS subquery"), std::string::npos) << q[0];
    }
}

// With standard_conforming_strings off, a backslash escapes the quote after it: the final ";"
// is outside the strings and is cut, so the statement pages.
TEST_P(ServerStatementText, StringsFollowTheSessionsRules) {
    if (GetParam() == DbType::mysql) {
        EXPECT_EQ(rows_of(R"(SELECT 'a\'; -- b' AS s;)"), std::vector<std::string>{R"(["a'; -- b"])"});
        return;
    }
    exec_ok(h, "c", "SET standard_conforming_strings TO off");
    exec_ok(h, "c", "SET escape_string_warning TO off");
    EXPECT_EQ(rows_of(R"(select 'a\\b\'cd' as f2, 'abcd\\' as f4;)"), std::vector<std::string>{R"(["a\\b'cd","abcd\\"])"});
    exec_ok(h, "c", "SET standard_conforming_strings TO on");
    EXPECT_EQ(rows_of(R"(select 'a\' as f1; -- it's')"), std::vector<std::string>{R"(["a\\"])"});
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerStatementText, ::testing::Values(DbType::postgres, DbType::mysql),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

// Text that holds only comments and semicolons runs nothing and answers an empty result, paged
// or not, on every engine.
TEST_P(StatementTextTest, NothingToRunIsAnEmptyQuery) {
    for (const char* sql : {";", "/* and this is the end of the file */", "-- only a note\n;\n", " ; ; "}) {
        auto paged = run_query(h, "c", sql);
        ASSERT_TRUE(paged.ok()) << sql << ": " << paged.error();
        EXPECT_EQ(*paged, kEmptyAnswer) << sql;
        auto all = run_query_all(h, "c", sql);
        ASSERT_TRUE(all.ok()) << sql << ": " << all.error();
        EXPECT_EQ(*all, kEmptyAnswer) << sql;
    }
    EXPECT_TRUE(has_log(h, "Query returned 0 rows (has_more: false)"));
    EXPECT_TRUE(has_log(h, "Full query returned 0 rows"));
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementTextTest, ::testing::Values(DbType::postgres, DbType::mysql, DbType::sqlite),
                         [](const auto& info) { return std::string(engine_name(info.param)); });

// The PostgreSQL runner itself: the server's empty-query answer is a success without columns.
TEST(PgEmptyQuery, RunnerAnswersSuccess) {
    TempDir dir;
    CommandHarness h;
    TESSIVA_OPEN_ENGINE(h, DbType::postgres, dir);
    auto shared = h.state.find_connection("c");
    ASSERT_TRUE(shared);
    const auto& client = std::get<PostgresClient>(shared->connection.db_connection);
    for (const char* sql : {"", ";", "-- a note"}) {
        CollectedRows rows;
        auto r = run_sync(pg_run(client, StatementRun{sql, {}, ALL_ROWS, "prepare: ", "run: "}, collect_rows(rows)));
        ASSERT_TRUE(r.ok()) << '"' << sql << "\": " << r.error();
        EXPECT_TRUE(rows.columns.empty());
        EXPECT_TRUE(rows.rows.empty());
    }
}

}  // namespace
}  // namespace tessiva::test
