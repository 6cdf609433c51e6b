// run_query / run_query_all / cancel_query behaviours shared by the engines, written once as
// data: engine × statement × the answer or the error expected. Each case starts from a table
// q_rows holding n = 1..150.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/engine_fixture.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

constexpr auto PG = DbType::postgres;
constexpr auto MY = DbType::mysql;
constexpr auto LITE = DbType::sqlite;

// A case that names kAll becomes three tests, one for each engine. A narrower list marks SQL or an
// outcome that is checked only on the engines it names.
const std::vector<DbType> kAll = {PG, MY, LITE};

// Chooses the call in the test body: page goes to run_query with the case's limit and offset, all
// goes to run_query_all, which takes neither, and cancel goes to cancel_query.
enum class Call { page, all, cancel };

// The table fills this with designated initializers, so fields have to be given in the order
// declared here, and a field left out keeps its default. A new field therefore needs a default
// under which the existing rows still hold.
struct StatementCase {
    // Ends up in the test's name after the engine's, so it may hold only letters, digits and
    // underscores and must be unique within one engine. The same label may return for another
    // engine, as syntax_error does.
    std::string label;
    std::vector<DbType> engines;
    Call call;
    std::string sql;  // the statement (the token, for a cancel)
    // Left unset, both reach run_query as nullopt; the first_page case expects its log line to
    // show limit=100 and offset=0 then.
    std::optional<std::int64_t> limit = std::nullopt, offset = std::nullopt;
    // What it answers: an exact text, or a page of `rows` rows (first row `first`) and has_more.
    std::string answer = "";
    // Read only when a successful case has no exact answer. The -1 turns into a huge size_t in the
    // comparison, so a row that sets neither answer nor rows fails instead of passing unnoticed.
    int rows = -1;
    // Compared for Call::page only, and only when no exact answer is given; a Call::all case such
    // as all_rows is not checked against it.
    bool has_more = false;
    // The first row as JSON text, such as "[101]". Empty means that row is not compared.
    std::string first = "";
    // Or an error: its start and a part it holds (either may be empty).
    std::string error_starts = "", error_has = "";
    // Decides which half of the test body runs. Without it error_starts and error_has are never
    // looked at, and an error from the call fails the test.
    bool fails = false;
    // Log lines that must be there afterwards ("%E" stands for the error text).
    std::vector<std::string> logs = {};
    // A statement whose single-cell answer shows the effect ("" = none) and that cell.
    std::string after_sql = "", after_row = "";
};

// Compared as text, not as parsed JSON, so key order and the absence of spaces are part of what is
// expected.
const char* const kEmpty = R"({"columns":[],"rows":[],"has_more":false})";
const char* const kOne = R"({"columns":["n"],"rows":[[1]],"has_more":false})";

// Expected pages follow from q_rows holding 1 to 150: ascending, the first row is offset + 1, and
// descending it is 150 - offset. So descending with offset 20 starts at 130, and with limit 10 it
// has more, since 30 of 150 rows are behind it.
std::vector<StatementCase> cases() {
    // Kept without a semicolon or comment at its end, because cases append their own (";", " --
    // the rows", " # the rows") and the log expectation of first_page repeats it word for word.
    const std::string ordered = "select * from q_rows order by n";
    // Where a statement is expected to run unwrapped, the case's limit has no effect on the count:
    // own_limit_not_wrapped asks for 10 and expects its own 20 rows, and
    // leading_comment_not_wrapped expects all 150.
    std::vector<StatementCase> c = {
        // A statement ending in semicolons and comments is paged like one without them.
        {.label = "semicolon_then_dash_comment", .engines = kAll, .call = Call::page, .sql = "SELECT 1 AS n; -- note",
         .answer = kOne},
        {.label = "semicolon_then_hash_comment", .engines = {MY}, .call = Call::page, .sql = "SELECT 1 AS n; # note",
         .answer = kOne},
        {.label = "semicolon_then_every_comment_kind", .engines = {MY}, .call = Call::page,
         .sql = "SELECT 1 AS n;\n# a\n-- b\n/* c */", .answer = kOne},
        {.label = "nested_block_comment_then_semicolon", .engines = {PG}, .call = Call::page,
         .sql = "SELECT 1 AS n /* a /* nested */ */ ;", .answer = kOne},
        {.label = "comment_marks_inside_a_string", .engines = {PG}, .call = Call::page, .sql = "SELECT ';--' AS n; -- x",
         .answer = R"({"columns":["n"],"rows":[[";--"]],"has_more":false})"},
        {.label = "dash_comment_without_semicolon", .engines = {LITE}, .call = Call::page, .sql = "SELECT 1 AS n -- note",
         .answer = kOne},
        {.label = "comments_between_semicolons", .engines = {LITE}, .call = Call::page,
         .sql = "SELECT 1 AS n;\n/* a */ -- b\n;", .answer = kOne},
        // Paging and has_more.
        {.label = "first_page", .engines = kAll, .call = Call::page, .sql = ordered, .rows = 100, .has_more = true, .first = "[1]",
         .logs = {"Running query (limit=100, offset=0): " + ordered, "Query returned 100 rows (has_more: true)"}},
        {.label = "last_page", .engines = kAll, .call = Call::page, .sql = ordered, .limit = 100, .offset = 100, .rows = 50,
         .has_more = false, .first = "[101]", .logs = {"Query returned 50 rows (has_more: false)"}},
        // The statement's own order holds on every page, also where it runs the other way to the table's.
        {.label = "descending_first_page", .engines = kAll, .call = Call::page, .sql = "select * from q_rows order by n desc",
         .limit = 10, .offset = 0, .rows = 10, .has_more = true, .first = "[150]"},
        {.label = "descending_later_page", .engines = kAll, .call = Call::page, .sql = "select * from q_rows order by n desc -- rows",
         .limit = 10, .offset = 20, .rows = 10, .has_more = true, .first = "[130]"},
        {.label = "past_the_end", .engines = kAll, .call = Call::page, .sql = ordered, .limit = 100, .offset = 150, .rows = 0},
        {.label = "limit_zero_unordered", .engines = {PG}, .call = Call::page, .sql = "select * from q_rows", .limit = 0,
         .offset = 0, .rows = 0, .has_more = true},
        {.label = "limit_zero", .engines = {MY}, .call = Call::page, .sql = ordered, .limit = 0, .offset = 0, .rows = 0,
         .has_more = true},
        {.label = "limit_zero_trailing_semicolon", .engines = {LITE}, .call = Call::page, .sql = ordered + ";", .limit = 0,
         .offset = 0, .rows = 0, .has_more = true},
        {.label = "first_page_trailing_semicolon", .engines = {LITE}, .call = Call::page, .sql = ordered + ";", .rows = 100,
         .has_more = true, .first = "[1]"},
        {.label = "last_page_trailing_semicolon", .engines = {LITE}, .call = Call::page, .sql = ordered + ";", .limit = 100,
         .offset = 100, .rows = 50, .first = "[101]"},
        {.label = "past_the_end_trailing_semicolon", .engines = {LITE}, .call = Call::page, .sql = ordered + ";", .limit = 100,
         .offset = 150, .rows = 0},
        {.label = "limit_minus_one_is_limit_zero", .engines = {PG}, .call = Call::page, .sql = ordered, .limit = -1, .offset = 0,
         .rows = 0},
        {.label = "own_limit_not_wrapped", .engines = {PG}, .call = Call::page, .sql = "SELECT * FROM q_rows ORDER BY n LIMIT 20",
         .limit = 10, .offset = 0, .rows = 20, .first = "[1]"},
        {.label = "blanks_and_semicolons_around", .engines = {PG}, .call = Call::page,
         .sql = "  \tselect * from q_rows\norder by n ;; ", .limit = 10, .offset = 0, .rows = 10, .has_more = true, .first = "[1]"},
        {.label = "leading_comment_not_wrapped", .engines = {PG}, .call = Call::page,
         .sql = "-- first rows\nselect * from q_rows order by n", .limit = 10, .offset = 0, .rows = 150, .first = "[1]"},
        {.label = "with_query", .engines = {PG}, .call = Call::page,
         .sql = "WITH x AS (SELECT n FROM q_rows) SELECT * FROM x ORDER BY n", .limit = 10, .offset = 0, .rows = 10,
         .has_more = true, .first = "[1]"},
        {.label = "negative_limit_reaches_the_server", .engines = {PG}, .call = Call::page, .sql = "select * from q_rows",
         .limit = -5, .offset = 0, .error_starts = "Query failed: ", .fails = true},
        {.label = "limit_that_cannot_grow", .engines = {PG}, .call = Call::page, .sql = "select * from q_rows",
         .limit = INT64_MAX, .offset = 0, .error_has = "too large", .fails = true},
        // A statement ending in a line comment is paged like any other: the comment must not
        // swallow the wrapper's closing part.
        {.label = "trailing_line_comment", .engines = kAll, .call = Call::page, .sql = ordered + " -- the rows", .limit = 10,
         .offset = 0, .rows = 10, .has_more = true, .first = "[1]"},
        {.label = "trailing_hash_comment", .engines = {MY}, .call = Call::page, .sql = ordered + " # the rows", .limit = 10,
         .offset = 0, .rows = 10, .has_more = true, .first = "[1]"},
        {.label = "hash_comment_then_line_comment", .engines = {MY}, .call = Call::page,
         .sql = "select * from q_rows # first\norder by n -- then", .limit = 10, .offset = 10, .rows = 10, .has_more = true,
         .first = "[11]"},
        // All rows.
        {.label = "all_rows", .engines = {PG, LITE}, .call = Call::all, .sql = "SELECT * FROM q_rows ORDER BY n LIMIT 5",
         .rows = 5, .first = "[1]",
         .logs = {"Running full query (no limit): SELECT * FROM q_rows ORDER BY n LIMIT 5", "Full query returned 5 rows"}},
        // A data-changing statement runs and answers an empty result.
        {.label = "update_answers_empty", .engines = kAll, .call = Call::page, .sql = "UPDATE q_rows SET n = n + 1000 WHERE n <= 3",
         .answer = kEmpty, .after_sql = "SELECT count(*) AS c FROM q_rows WHERE n > 1000", .after_row = "[3]"},
        {.label = "one_row", .engines = kAll, .call = Call::page, .sql = "SELECT 1 AS one",
         .answer = R"({"columns":["one"],"rows":[[1]],"has_more":false})"},
        // Errors carry the prefix of the step that failed.
        {.label = "syntax_error", .engines = {PG}, .call = Call::page, .sql = "SELEC 1", .error_starts = "Query prepare failed: ",
         .error_has = "syntax error", .fails = true, .logs = {"Query error: %E"}},
        {.label = "syntax_error", .engines = {MY}, .call = Call::page, .sql = "SELEC 1", .error_starts = "Query describe failed: ",
         .fails = true, .logs = {"Query error: %E"}},
        {.label = "syntax_error", .engines = {LITE}, .call = Call::page, .sql = "SELEC 1",
         .error_starts = "Query describe failed: ", .fails = true},
        {.label = "missing_table", .engines = {LITE}, .call = Call::page, .sql = "INSERT INTO nowhere VALUES (1)",
         .error_starts = "Query describe failed: ", .fails = true},
        {.label = "runtime_error", .engines = {PG}, .call = Call::page, .sql = "SELECT 1 / (random() * 0)::int",
         .error_starts = "Query failed: ", .fails = true},
        {.label = "runtime_error", .engines = {LITE}, .call = Call::page, .sql = "SELECT abs(-9223372036854775808)",
         .error_starts = "Query failed: ", .fails = true},
        {.label = "two_statements", .engines = {PG}, .call = Call::page, .sql = "SELECT 1; SELECT 2",
         .error_starts = "Query prepare failed: ERROR:  syntax error at or near \";\"", .fails = true},
        {.label = "two_statements", .engines = {LITE}, .call = Call::page, .sql = "SELECT 1; SELECT 2",
         .error_starts = "Query describe failed: near \";\": syntax error", .fails = true},
        {.label = "lone_semicolon", .engines = {LITE}, .call = Call::page, .sql = ";", .answer = kEmpty},
        // Only PostgreSQL can stop a statement.
        {.label = "cancel_not_supported", .engines = {MY, LITE}, .call = Call::cancel, .sql = "any", .answer = "false",
         .logs = {"Query cancellation not supported for this database"}},
    };
    return c;
}

// Holds its own copy of the case, so it does not depend on the vector that cases() returned.
struct Param {
    DbType db;
    StatementCase c;
};

std::vector<Param> params() {
    std::vector<Param> out;
    // The range-for keeps the vector returned by cases() alive for the whole loop, so the
    // reference c stays valid while its copies are made.
    for (const auto& c : cases())
        for (DbType db : c.engines) out.push_back({db, c});
    return out;
}

// Every test gets a fresh fixture, hence its own connection "c" and a newly filled q_rows; a case
// may change rows without affecting the next. Members are destroyed in reverse order, so h goes
// before dir, the directory the engine was opened with.
class EngineStatements : public ::testing::TestWithParam<Param> {
protected:
    TempDir dir;
    CommandHarness h;
    void SetUp() override {
        TESSIVA_OPEN_ENGINE(h, GetParam().db, dir);
        // A run that stopped before TearDown can leave the table behind on a server, and CREATE
        // TABLE would then fail.
        exec_ok(h, "c", "DROP TABLE IF EXISTS q_rows");
        // The key makes n unique, so ORDER BY n gives one possible order and the pages are the
        // same on each run.
        exec_ok(h, "c", "CREATE TABLE q_rows (n INT PRIMARY KEY)");
        // The recursion starts at 1 and adds n + 1 while n < 150, so 150 is the last row inserted.
        // The expected counts and first rows in the table depend on this number.
        exec_ok(h, "c", "INSERT INTO q_rows WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 150) SELECT n FROM s");
    }
    void TearDown() override {
        // GoogleTest runs TearDown also when SetUp failed or skipped, so the connection may not
        // exist. The result is discarded on purpose: a failed drop does not fail the test, and the
        // next SetUp drops the table again.
        if (h.state.find_connection("c")) (void)run_query_all(h, "c", "DROP TABLE IF EXISTS q_rows");
    }
};

TEST_P(EngineStatements, AnswerAsExpected) {
    const StatementCase& c = GetParam().c;
    // For a cancel, c.sql is passed as the token and not as a statement.
    Answer r = c.call == Call::page ? run_query(h, "c", c.sql, c.limit, c.offset)
               : c.call == Call::all ? run_query_all(h, "c", c.sql)
                                     : cancel_query(h, "c", c.sql);
    std::string error;
    if (c.fails) {
        // Stops here on an unexpected success, since the lines below read r.error().
        ASSERT_FALSE(r.ok()) << r.value();
        error = r.error();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; an empty error_starts matches at 0 and passes.
        EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
        EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    } else {
        ASSERT_TRUE(r.ok()) << r.error();
        if (!c.answer.empty()) {
            EXPECT_EQ(*r, c.answer);
        } else {
            auto j = Json::parse(*r);
            // A case without an exact answer must therefore return the single column n; any other
            // shape of result has to be given as answer.
            EXPECT_EQ(to_json_text(j["columns"]), "[\"n\"]");
            EXPECT_EQ(j["rows"].size(), static_cast<std::size_t>(c.rows));
            if (c.call == Call::page) {
                EXPECT_EQ(j["has_more"].get<bool>(), c.has_more);
            }
            // A wrong row count above is only an EXPECT and does not stop the test, so rows may be
            // empty here and rows[0] must not be touched.
            if (!c.first.empty() && !j["rows"].empty()) {
                EXPECT_EQ(to_json_text(j["rows"][0]), c.first);
            }
        }
    }
    // Taken by value because the placeholder is replaced in it while the case itself is const.
    for (std::string line : c.logs) {
        // Replaces the first "%E" only. "Query error: %E" becomes "Query error: " followed by the
        // whole error text, its prefix included.
        if (auto at = line.find("%E"); at != std::string::npos) line.replace(at, 2, error);
        EXPECT_TRUE(has_log(h, line)) << line << "\nin: " << ::testing::PrintToString(h.messages());
    }
    if (!c.after_sql.empty()) {
        auto after = run_query(h, "c", c.after_sql);
        ASSERT_TRUE(after.ok()) << after.error();
        // Also requires exactly one row. For update_answers_empty, 1 to 3 become 1001 to 1003, so
        // the count of n > 1000 is "[3]".
        EXPECT_EQ(row_texts(*after), std::vector<std::string>{c.after_row});
    }
    // The connection still answers.
    auto ok = run_query(h, "c", "SELECT 2 AS two");
    // Checked after failing cases too: PostgreSQL, for one, refuses further statements in an
    // aborted transaction, so one left open by an error would show here.
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, R"({"columns":["two"],"rows":[[2]],"has_more":false})");
}

// The lambda builds the name as engine, underscore, label. GoogleTest refuses duplicate or
// malformed names when it registers the tests, so a bad label stops the whole program and not just
// its own case.
INSTANTIATE_TEST_SUITE_P(Table, EngineStatements, ::testing::ValuesIn(params()), [](const auto& info) {
    return std::string(engine_name(info.param.db)) + "_" + info.param.c.label;
});

}  // namespace
}  // namespace tessiva::test
