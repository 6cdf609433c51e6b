// PostgreSQL date and time values read the same whatever DateStyle and TimeZone the user set, in
// one form for every year, and the user's statements run under exactly the settings the user
// made: against the server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/query/csv.hpp"
#include "platform/pg/pg_statement.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

// One value stored once (under ISO and UTC), and the cell it must read as in every session.
struct ValueCase {
    const char* column;
    const char* type;
    const char* literal;
    const char* expected;  // JSON text
};

const std::vector<ValueCase>& value_cases() {
    static const std::vector<ValueCase> cases = {
        {"d", "date", "'2024-03-09'", "\"2024-03-09\""},
        {"d_bc", "date", "'0055-08-10 BC'", "\"-0054-08-10\""},
        {"d_1bc", "date", "'0001-12-31 BC'", "\"0000-12-31\""},
        {"d_big", "date", "'205000-07-10'", "\"+205000-07-10\""},
        {"d_inf", "date", "'infinity'", "\"infinity\""},
        {"ts", "timestamp", "'2024-03-09 07:05:00.5'", "\"2024-03-09 07:05:00.500\""},
        {"ts_bc", "timestamp", "'0100-01-01 00:00:00 BC'", "\"-0099-01-01 00:00:00\""},
        {"ts_big", "timestamp", "'205000-07-10 17:32:01.25'", "\"+205000-07-10 17:32:01.250\""},
        {"ts_ninf", "timestamp", "'-infinity'", "\"-infinity\""},
        {"tz", "timestamptz", "'2024-03-09 08:05:00.123456+01'", "\"2024-03-09T07:05:00.123456+00:00\""},
        {"tz_bc", "timestamptz", "DATE_TRUNC('CENTURY', DATE '0055-08-10 BC')", "\"-0099-01-01T00:00:00+00:00\""},
        {"tz_big", "timestamptz", "'205000-07-10 17:32:01 Europe/Helsinki'", "\"+205000-07-10T14:32:01+00:00\""},
        {"tz_inf", "timestamptz", "'infinity'", "\"infinity\""},
        {"tm", "time", "'07:05:00.25'", "\"07:05:00.250\""},
        {"tm_end", "time", "'24:00:00'", "\"24:00:00\""},
        {"tt", "timetz", "'07:05:00.25+05:30'", "\"07:05:00.25+05:30\""},
        {"num", "numeric", "-12.50", "\"-12.50\""},
        {"nul", "date", "NULL", "null"},
    };
    return cases;
}

// DateStyle as set, as the server reports it, and today's date printed in it.
struct Style {
    const char* set;
    const char* shown;
    const char* date_text;  // '2024-03-09'::date::text
};
const std::vector<Style> styles = {
    {"ISO, MDY", "ISO, MDY", "2024-03-09"},       {"SQL, DMY", "SQL, DMY", "09/03/2024"},
    {"Postgres, MDY", "Postgres, MDY", "03-09-2024"}, {"German", "German, DMY", "09.03.2024"},
    {"ISO, YMD", "ISO, YMD", "2024-03-09"},
};
const std::vector<const char*> zones = {"UTC", "Europe/Helsinki"};


class PgValues : public ::testing::Test {
protected:
    CommandHarness h;
    TempDir dir;
    bool ready = false;
    std::string columns, expected_row;

    void SetUp() override {
        TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
        ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
        exec_ok(h, "pg", "DROP SCHEMA IF EXISTS values_test CASCADE");
        exec_ok(h, "pg", "CREATE SCHEMA values_test");
        ready = true;
        exec_ok(h, "pg", "SET DateStyle = 'ISO, MDY'");
        exec_ok(h, "pg", "SET TimeZone = 'UTC'");
        std::string create = "CREATE TABLE values_test.v (id int", values = "1";
        expected_row = "[";
        for (const auto& c : value_cases()) {
            create += std::string(", ") + c.column + " " + c.type;
            columns += (columns.empty() ? "" : ", ") + std::string(c.column);
            values += std::string(", ") + c.literal;
            expected_row += (expected_row.size() > 1 ? "," : "") + std::string(c.expected);
        }
        expected_row += "]";
        exec_ok(h, "pg", create + ")");
        exec_ok(h, "pg", "INSERT INTO values_test.v (id, " + columns + ") VALUES (" + values + ")");
        exec_ok(h, "pg", "INSERT INTO values_test.v (id, " + columns + ") VALUES (2" + values.substr(1) + ")");
    }
    void TearDown() override {
        if (ready) (void)run_query_all(h, "pg", "DROP SCHEMA IF EXISTS values_test CASCADE");
    }
    PostgresClient client() { return std::get<PostgresClient>(h.state.find_connection("pg")->connection.db_connection); }
    std::string first_cell(const std::string& sql) {
        auto r = run_query_all(h, "pg", sql);
        if (!r.ok()) return "ERROR: " + r.error();
        return Json::parse(*r).at("rows").at(0).at(0).get<std::string>();
    }
};

// Every DateStyle and TimeZone, paged, unpaged and through the runner with a parameter: the same
// cells, the user's settings untouched, and their own texts in ::text casts.
TEST_F(PgValues, DatesReadAlikeInEveryStyleAndZoneAndTheSessionKeepsTheUsersSettings) {
    const std::string select = "SELECT " + columns + " FROM values_test.v";
    // An interval and an array have no reader of ours in binary: their texts come from the server.
    const std::string with_extras = "SELECT " + columns + ", INTERVAL '1 day 02:03:04' AS iv, ARRAY[1, 2] AS arr, "
                                    "'{\"b\":1}'::jsonb AS jb FROM values_test.v";
    const std::string extras_row = expected_row.substr(0, expected_row.size() - 1) + ",\"1 day 02:03:04\",\"{1,2}\",{\"b\":1}]";
    for (const auto& style : styles) {
        for (const char* zone : zones) {
            SCOPED_TRACE(std::string(style.set) + " / " + zone);
            exec_ok(h, "pg", std::string("SET DateStyle = '") + style.set + "'");
            exec_ok(h, "pg", std::string("SET TimeZone = '") + zone + "'");

            auto paged = run_query(h, "pg", select + " WHERE id = 1", 1);
            ASSERT_TRUE(paged.ok()) << paged.error();
            EXPECT_EQ(row_texts(*paged), std::vector<std::string>{expected_row});

            auto all = run_query_all(h, "pg", select + " ORDER BY id");
            ASSERT_TRUE(all.ok()) << all.error();
            EXPECT_EQ(row_texts(*all), (std::vector<std::string>{expected_row, expected_row}));

            auto extras = run_query(h, "pg", with_extras + " ORDER BY id", 1);
            ASSERT_TRUE(extras.ok()) << extras.error();
            EXPECT_EQ(row_texts(*extras), std::vector<std::string>{extras_row});
            auto extras_all = run_query_all(h, "pg", with_extras + " ORDER BY id");
            ASSERT_TRUE(extras_all.ok()) << extras_all.error();
            EXPECT_EQ(row_texts(*extras_all), (std::vector<std::string>{extras_row, extras_row}));

            // The runner with a parameter, every row kept and the first row only.
            for (std::size_t keep : {ALL_ROWS, std::size_t{1}}) {
                CollectedRows rows;
                StatementRun run{select + " WHERE id >= $1 ORDER BY id", {Json(1)}, keep, "", ""};
                auto ran = run_sync(pg_run(client(), std::move(run), collect_rows(rows)));
                ASSERT_TRUE(ran.ok()) << ran.error();
                EXPECT_EQ(ran->rows_read, 2u);
                ASSERT_EQ(rows.rows.size(), keep == ALL_ROWS ? 2u : 1u);
                std::string row = "[";
                for (const auto& cell : rows.rows.front()) {
                    if (row.size() > 1) row += ',';
                    append_cell_json(row, cell);
                }
                EXPECT_EQ(row + "]", expected_row);
            }

            // The export's stream of the same rows.
            const std::string path = (dir.path / "values.csv").string();
            auto exported = run_sync(cmd_export_csv_chunked(
                h.ctx(), ExportCsvChunkedArgs{"pg", select + " ORDER BY id", path, true, {}, {}, {}}));
            ASSERT_TRUE(exported.ok()) << exported.error();
            Json answer = Json::parse(*all);
            EXPECT_EQ(slurp(path), build_csv(answer["rows"], answer["columns"].get<std::vector<std::string>>()));

            // The user's statements see the user's settings.
            EXPECT_EQ(first_cell("SHOW DateStyle"), style.shown);
            EXPECT_EQ(first_cell("SHOW TimeZone"), zone);
            EXPECT_EQ(first_cell("SELECT DATE '2024-03-09'::text"), style.date_text);
            EXPECT_EQ(first_cell("SELECT current_setting('DateStyle')"), style.shown);
        }
    }
}

// A timestamptz printed with a zone name has no exact reading: where it must be read as text (a
// session outside ISO whose result takes no binary form) it fails naming its column, never a
// guess. In UTC the name says "UTC" and reads exactly.
TEST_F(PgValues, ATimestamptzTextWithAZoneNameFailsNamingItsColumn) {
    // COPY takes one format for all columns: an export with a column without a binary reader of
    // ours reads the server's text of its dates.
    exec_ok(h, "pg", "SET DateStyle = 'SQL, DMY'");
    const std::string sql = "SELECT 1 AS a, TIMESTAMPTZ '2024-03-09 08:05:00+01' AS tz, INTERVAL '1 day' AS iv";
    const std::string path = (dir.path / "zone.csv").string();
    struct Case {
        const char* zone;
        bool ok;
    };
    for (const Case& c : {Case{"UTC", true}, Case{"Europe/Helsinki", false}}) {
        SCOPED_TRACE(c.zone);
        exec_ok(h, "pg", std::string("SET TimeZone = '") + c.zone + "'");
        auto exported = run_sync(cmd_export_csv_chunked(h.ctx(), ExportCsvChunkedArgs{"pg", sql, path, true, {}, {}, {}}));
        // The query itself reads it in binary either way.
        auto r = run_query_all(h, "pg", sql);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(row_texts(*r), std::vector<std::string>{"[1,\"2024-03-09T07:05:00+00:00\",\"1 day\"]"});
        if (c.ok) {
            ASSERT_TRUE(exported.ok()) << exported.error();
            Json answer = Json::parse(*r);
            EXPECT_EQ(slurp(path), build_csv(answer["rows"], answer["columns"].get<std::vector<std::string>>()));
        } else {
            ASSERT_FALSE(exported.ok());
            EXPECT_NE(exported.error().find("error retrieving column 1: "), std::string::npos) << exported.error();
        }
    }
}

// Outside ISO a statement is described before it runs: what the run answers on its own stays as
// it was, and a value the server cannot take back for its text fails naming its column.
TEST_F(PgValues, DescribedStatementsAnswerAsTheyWouldInOneRoundTrip) {
    exec_ok(h, "pg", "SET DateStyle = 'German'");
    struct Case {
        const char* sql;
        const char* answer;  // rows as JSON, or the start of the error text
    };
    const std::vector<Case> cases = {
        {"SELEC 1", "Query prepare failed: ERROR:  syntax error at or near \"SELEC\""},
        {"SELECT 1/0, DATE '2024-03-09'", "Query failed: ERROR:  division by zero"},
        {"COPY (SELECT DATE '2024-03-09') TO STDOUT", "Query failed: COPY to or from the client is not supported here"},
        {"SELECT DATE '2024-03-09' AS d, ROW(1, 'a') AS r", "Query failed: error retrieving column 1: "},
        {"SELECT DATE '2024-03-09' AS d, 'x'::text AS t", "[\"2024-03-09\",\"x\"]"},
        {"SELECT TIMESTAMP '2024-03-09 07:05:00' AS ts, ROW(1, 'a')::text AS r", "[\"2024-03-09 07:05:00\",\"(1,a)\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        for (bool paged : {true, false}) {
            auto r = paged ? run_query(h, "pg", c.sql) : run_query_all(h, "pg", c.sql);
            const std::string got = r.ok() ? (row_texts(*r).empty() ? "" : row_texts(*r).front()) : r.error();
            EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
        }
        // The session goes on with the next statement and the user's style.
        EXPECT_EQ(first_cell("SHOW DateStyle"), "German, DMY");
    }
}

}  // namespace
}  // namespace tessiva::test
