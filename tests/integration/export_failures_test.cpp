// A failed export, on every engine and for every way it can fail, written once as data: the
// answer is the error, the named file is left as it was (absent, or the user's previous bytes),
// no temporary file stays beside it, and the session answers its next statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/commands.hpp"
#include "tests/integration/engine_fixture.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

// Builds a table of failing exports, five for each engine, and runs each one twice, with and
// without a header line, against a directory listing taken just before. The SQL and error arrays
// are indexed by position in the order PostgreSQL, MySQL, SQLite, which `cases` repeats in its own
// engine list, so the orders must change together. After both runs an ordinary query on the same
// session must still answer. A last test follows a failed export with a good one to the same path.
constexpr auto PG = DbType::postgres;
constexpr auto MY = DbType::mysql;
constexpr auto LITE = DbType::sqlite;

// An empty `error` skips the exact comparison, while an empty `error_starts` matches any text. A
// case therefore fills in one of the two, or it would accept whatever error comes. A negative
// `rows_before_failure` turns the progress check off.
struct FailureCase {
    std::string label;
    DbType db;
    std::string sql;
    std::string error;                    // the exact answer, or
    std::string error_starts = "";        // only its start
    std::string connection = "c";         // the connection the export names
    bool previous_file = false;           // the target holds the user's file beforehand
    long rows_before_failure = -1;        // a progress event must have counted this many rows
};

// Rows 1 and 2 are fine and row 3 fails while being computed. The divisor is n - n, not a literal
// 0, because PostgreSQL may evaluate constant expressions while planning and would then fail
// before any row. SQLite answers NULL for a division by zero, so it overflows `abs` instead.
const std::string kFailsAtRow3[] = {
    "SELECT CASE WHEN n > 2 THEN 1 / (n - n) ELSE n END AS v FROM generate_series(1, 5) AS n",
    "SELECT IF(seq > 2, (SELECT 1 UNION ALL SELECT 2), seq) AS v FROM seq_1_to_5",
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) "
    "SELECT CASE WHEN n > 2 THEN abs(-9223372036854775808) ELSE n END AS v FROM r",
};
// The failure falls between two progress steps: 59999 good rows pass the event at 50000 but never
// reach the one at 100000.
const std::string kFailsAtRow60000[] = {
    "SELECT CASE WHEN g < 60000 THEN g ELSE 1 / (g - g) END AS n FROM generate_series(1, 100000) g",
    "SELECT IF(seq < 60000, seq, (SELECT 1 UNION SELECT 2)) AS n FROM seq_1_to_100000",
    "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 100000) "
    "SELECT CASE WHEN x < 60000 THEN x ELSE abs(-9223372036854775807 - 1) END AS n FROM r",
};
const std::string kRowError[] = {"Query failed: ERROR:  division by zero",
                                 "Query failed: Subquery returns more than 1 row", "Query failed: integer overflow"};

// Each engine's own words for "SELEC nonsense" inside the export's wrapping, behind the step that
// found it.
const std::string kSyntaxError[] = {"Query failed: ERROR:  syntax error at or near \")\"",
                                    "Query describe failed: You have an error in your SQL syntax; check the manual",
                                    "Query describe failed: no such table: SELEC"};

// Labels become test names, so they must be unique and keep to letters, digits and underscores.
std::vector<FailureCase> cases() {
    std::vector<FailureCase> out;
    const DbType engines[] = {PG, MY, LITE};
    for (int i = 0; i < 3; ++i) {
        const DbType db = engines[i];
        const std::string e = engine_name(db);
        out.push_back({.label = e + "_fails_after_two_rows", .db = db, .sql = kFailsAtRow3[i], .error = kRowError[i]});
        // The user's file is in place here, so a late failure shows that the rows already exported
        // did not go into it.
        out.push_back({.label = e + "_fails_after_60000_rows_over_a_previous_file", .db = db, .sql = kFailsAtRow60000[i],
                       .error = "", .error_starts = "Query failed: ", .previous_file = true, .rows_before_failure = 50000});
        out.push_back({.label = e + "_bad_syntax", .db = db, .sql = "SELEC nonsense", .error = "", .error_starts = kSyntaxError[i]});
        out.push_back({.label = e + "_not_connected", .db = db, .sql = "SELECT 1", .error = "Not connected",
                       .connection = "nope"});
        // Only blanks and semicolons, which must count as an empty statement.
        out.push_back({.label = e + "_empty", .db = db, .sql = "  ;;; ", .error = "Query cannot be empty",
                       .previous_file = true});
    }
    return out;
}

class ExportFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExportFailures, LeaveTheFileAsItWasAndTheSessionUsable) {
    const FailureCase& c = GetParam();
    TempDir dir;
    CommandHarness h;
    TESSIVA_OPEN_ENGINE(h, c.db, dir);
    const std::string previous = "id,name\n1,\"the user's own file\"\n";
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers ? "with headers" : "without headers");
        const auto target = dir.path / "out.csv";
        // The second round must start from the same state as the first, whatever the first left
        // behind.
        std::filesystem::remove(target);
        if (c.previous_file) std::ofstream(target, std::ios::binary) << previous;
        // Taken after the previous file is written, so the listing includes it and any extra name
        // later is a leftover.
        const auto before = names_in(dir.path);
        // Otherwise the progress check could be met by an event from the earlier round.
        h.events.clear();

        ExportCsvChunkedArgs a{c.connection, c.sql, target.string(), headers, {}, std::string("E1"), std::nullopt};
        auto exported = run_sync(cmd_export_csv_chunked(h.ctx(), a));
        ASSERT_FALSE(exported.ok()) << exported.value();
        if (!c.error.empty()) EXPECT_EQ(exported.error(), c.error);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(exported.error().rfind(c.error_starts, 0), 0u) << exported.error();
        // Proves that the failure really came late: one event with exactly this count is enough.
        // Without it, a statement refused at once would pass the case too.
        if (c.rows_before_failure >= 0) {
            bool counted = false;
            for (auto& [name, payload] : h.events) counted |= Json::parse(payload).at("rows_exported") == c.rows_before_failure;
            EXPECT_TRUE(counted) << "the export failed before it had written " << c.rows_before_failure << " rows";
        }
        if (c.previous_file) EXPECT_EQ(slurp(target), previous);
        else EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(names_in(dir.path), before);  // no temporary file left behind
    }
    // Runs on "c" even when the export named another connection. A PostgreSQL transaction left
    // open after an error would refuse this statement.
    auto after = run_query_all(h, "c", "SELECT 1 AS one");
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after, R"({"columns":["one"],"rows":[[1]],"has_more":false})");
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportFailures, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

// After a failure the same target takes a successful export whole.
TEST(ExportAfterFailure, ASuccessfulExportReplacesThePreviousFileWhole) {
    for (DbType db : {PG, MY, LITE}) {
        SCOPED_TRACE(engine_name(db));
        TempDir dir;
        CommandHarness h;
        TESSIVA_OPEN_ENGINE(h, db, dir);
        const auto target = dir.path / "out.csv";
        std::ofstream(target, std::ios::binary) << "old\n";
        // Already contains out.csv, so the listing must be the same after the failed and the
        // successful export.
        const auto before = names_in(dir.path);
        ExportCsvChunkedArgs bad{"c", "SELEC nonsense", target.string(), true, {}, {}, {}};
        // The failure comes first, on the same session and target, so anything it left behind
        // would get in the way of the good export.
        ASSERT_FALSE(run_sync(cmd_export_csv_chunked(h.ctx(), bad)).ok());
        ExportCsvChunkedArgs good{"c", "SELECT 1 AS n", target.string(), true, {}, {}, {}};
        auto ok = run_sync(cmd_export_csv_chunked(h.ctx(), good));
        ASSERT_TRUE(ok.ok()) << ok.error();
        EXPECT_EQ(slurp(target), "n\n1\n");
        EXPECT_EQ(names_in(dir.path), before);
    }
}

}  // namespace
}  // namespace tessiva::test
