// run_query and run_query_all answer a statement with the column names and rows that the
// engine's own client prints for the same text: engine × statement, with psql, mariadb and sqlite3 as oracles.
// Each engine's cases run in a database (or file) of their own, made at set-up and dropped at the
// end; the client and run_query see the same database.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/client_oracle.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

using oracle::Engine;

// Cases are filled by position, so the field order is part of the contract: {"unknown_table", sql,
// "", false, true} sets `fails`, and {"show_processlist", sql, "", true} sets `names_only`. A new
// field belongs at the end, or every list that reaches past the insertion point changes meaning.
struct OracleCase {
    // Shown only in the failure trace, together with the statement.
    std::string label;
    std::string sql;
    std::string before = "";  // run (through run_query_all) before each of the two runs
    bool names_only = false;  // the rows hold the server's live state (ids, clocks, counters)
    bool fails = false;       // both must fail, with the client's message inside ours
    std::string skip = "";    // a column whose content differs between the client's and our library version
    // A session setting and its value, set before the statement on both sides. PostgreSQL: by
    // SET on our connection (reset afterwards), through PGOPTIONS for psql, so that it holds
    // already when the server parses the text. MariaDB: `value` is an SQL expression, set by
    // SET SESSION on our connection (back to DEFAULT afterwards) and by the same SET ahead of
    // the statement in the client's text, as a user would type it.
    std::string setting = "", value = "";
};

// Builds a case that leaves `before`, `names_only`, `fails` and `skip` at their defaults. The
// setting is assigned by name, since a positional list would have to spell out those four first.
OracleCase in_session(std::string label, std::string setting, std::string value, std::string sql) {
    OracleCase c{std::move(label), std::move(sql)};
    c.setting = std::move(setting);
    c.value = std::move(value);
    return c;
}

// The cases need the table `kinds` and the procedure `bump` that the test creates first. The
// session cases show a difference only when the setting is in force: under ISO,DMY the text
// '03/04/2024' is 3 April, so both sides must give 2024-04-03, and with
// standard_conforming_strings off 'a\'; -- b' is one string holding a'; -- b, not a string
// followed by a comment.
const std::vector<OracleCase>& pg_cases() {
    static const std::vector<OracleCase> cases = {
        {"values_of_every_kind", "SELECT * FROM kinds ORDER BY id"},
        {"literals", "SELECT 1 AS n, 'a' AS t, NULL AS z, true AS b, 2.5::float8 AS f"},
        {"no_rows_keep_header", "SELECT id, label FROM kinds WHERE false"},
        {"duplicate_names", "SELECT 1 AS a, 2 AS a, 3"},
        {"values_list", "VALUES (1, 'x'), (2, 'y')"},
        {"with_query", "WITH x AS (SELECT 1 AS n) SELECT * FROM x"},
        {"show_setting", "SHOW work_mem"},
        {"show_datestyle", "SHOW DateStyle"},
        {"call_with_inout", "CALL bump(41)"},
        {"explain_without_costs", "EXPLAIN (COSTS OFF) SELECT * FROM kinds"},
        {"comment_before", "-- lead\nSELECT 1 AS n"},
        {"block_comment_before", "/* lead */ SELECT 1 AS n"},
        {"comment_inside", "SELECT /* inside */ 1 AS n"},
        {"comment_after", "SELECT 1 AS n /* after */"},
        {"dash_comment_after", "SELECT 1 AS n -- note"},
        {"semicolon_then_comment", "SELECT 1 AS n; -- note"},
        {"select_into", "SELECT 1 AS n INTO made_by_into", "DROP TABLE IF EXISTS made_by_into"},
        {"comment_only", "-- nothing to run"},
        {"lone_semicolon", ";"},
        {"division_by_zero", "SELECT 1/0", "", false, true},
        {"bc_and_five_digit_years", "SELECT '0044-03-15 BC'::date AS d, '10000-01-01'::date AS e,"
                                    " '0044-03-15 07:05:00.5 BC'::timestamp AS t, '10000-01-01 00:00'::timestamp AS u"},
        // The user's session settings hold for the user's statements.
        in_session("datestyle_as_set", "DateStyle", "SQL,DMY", "SHOW DateStyle"),
        // (ISO output, as the program writes dates in its own form whatever the style.)
        in_session("date_input_as_set", "DateStyle", "ISO,DMY", "SELECT '03/04/2024'::date AS d"),
        in_session("backslash_quote_without_standard_strings", "standard_conforming_strings", "off",
                   "SELECT 'a\\'; -- b' AS v"),
        in_session("backslash_quote_then_comment_without_standard_strings", "standard_conforming_strings", "off",
                   "SELECT 'a\\' AS v -- b'"),
    };
    return cases;
}

// The cases need `kinds`, `rowed`, `pick` and `kinds_touch` from the test. The sql_mode value is a
// CONCAT onto @@sql_mode, so it adds a mode and keeps the others. With NO_BACKSLASH_ESCAPES, 'a\'
// is a complete string of two characters; without it the backslash hides the quote and the string
// runs on to the next one. For delete_returning_nothing the client prints nothing at all, so only
// the absence of rows is compared there.
const std::vector<OracleCase>& my_cases() {
    static const std::vector<OracleCase> cases = {
        {"values_of_every_kind", "SELECT * FROM kinds ORDER BY id"},
        {"literals", "SELECT 1 AS n, 'a' AS t, NULL AS z, 2.5e0 AS f"},
        {"call_selecting", "CALL pick()"},
        {"show_processlist", "SHOW PROCESSLIST", "", true},
        {"show_create_trigger", "SHOW CREATE TRIGGER kinds_touch"},
        {"show_engine_status", "SHOW ENGINE INNODB STATUS", "", true},
        {"show_tables", "SHOW TABLES"},
        {"show_columns", "SHOW COLUMNS FROM kinds"},
        {"describe", "DESCRIBE kinds"},
        {"show_create_table", "SHOW CREATE TABLE kinds"},
        {"explain", "EXPLAIN SELECT * FROM kinds WHERE id = 1"},
        {"values_list", "VALUES (1, 'x'), (2, 'y')"},
        {"with_query", "WITH x AS (SELECT 1 AS n) SELECT * FROM x"},
        {"comment_before", "-- lead\nSELECT 1 AS n"},
        {"hash_comment_before", "# lead\nSELECT 1 AS n"},
        {"comment_inside", "SELECT /* inside */ 1 AS n"},
        {"comment_after", "SELECT 1 AS n /* after */"},
        {"semicolon_then_comment", "SELECT 1 AS n; -- note"},
        {"select_into_variable", "SELECT 7 INTO @seven"},
        {"comment_only", "-- nothing to run"},
        {"lone_semicolon", ";"},
        {"unknown_table", "SELECT * FROM no_such_table", "", false, true},
        // Data-changing statements that answer rows (MariaDB 10.5+); `before` puts the row back.
        {"delete_returning", "DELETE FROM rowed WHERE id = 1 RETURNING id, label", "REPLACE INTO rowed VALUES (1, 'one')"},
        {"delete_returning_star", "DELETE FROM rowed WHERE id = 1 RETURNING *;", "REPLACE INTO rowed VALUES (1, 'one')"},
        {"delete_returning_nothing", "DELETE FROM rowed WHERE id = 99 RETURNING id"},
        {"insert_returning", "INSERT INTO rowed VALUES (5, 'five') RETURNING id, label, id * 2 AS twice",
         "DELETE FROM rowed WHERE id = 5"},
        {"insert_select_returning", "INSERT INTO rowed SELECT id + 10, label FROM rowed WHERE id = 1 RETURNING *",
         "DELETE FROM rowed WHERE id = 11"},
        {"replace_returning", "REPLACE INTO rowed VALUES (1, 'again') RETURNING label, id"},
        // Under NO_BACKSLASH_ESCAPES a backslash is an ordinary character in strings.
        in_session("backslash_ends_string_without_escapes", "sql_mode", "CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')",
                   "SELECT 'a\\' AS x;"),
        in_session("backslash_string_then_comment_without_escapes", "sql_mode",
                   "CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')", "SELECT 'a\\'; -- b' AS x"),
        in_session("backslash_string_then_into_without_escapes", "sql_mode", "CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')",
                   "SELECT 'a\\' INTO @kept"),
        in_session("double_quoted_backslash_without_escapes", "sql_mode", "CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')",
                   "SELECT \"a\\\" AS x, 'b' AS y;"),
        // The same texts as a fresh session reads them: the backslash escapes the quote.
        {"backslash_escapes_quote", "SELECT 'a\\'; -- b' AS x"},
    };
    return cases;
}

// No case here uses `setting`, which has no SQLite form in check_cases. In explain_query_plan the
// `skip` column is left out of the rows, but its name is still compared with the header.
const std::vector<OracleCase>& lite_cases() {
    static const std::vector<OracleCase> cases = {
        {"values_of_every_kind", "SELECT * FROM kinds ORDER BY id"},
        {"literals", "SELECT 1 AS n, 'a' AS t, NULL AS z, 2.5 AS f, 0.1 + 0.2 AS g"},
        {"pragma_table_info", "PRAGMA table_info(kinds)"},
        // The plan's "notused" column holds an internal number since SQLite 3.41 (the CLI is 3.40).
        {"explain_query_plan", "EXPLAIN QUERY PLAN SELECT * FROM kinds WHERE label = 'x'", "", false, false, "notused"},
        {"values_list", "VALUES (1, 'x'), (2, 'y')"},
        {"with_query", "WITH x AS (SELECT 1 AS n) SELECT * FROM x"},
        {"comment_before", "-- lead\nSELECT 1 AS n"},
        {"comment_inside", "SELECT /* inside */ 1 AS n"},
        {"comment_after", "SELECT 1 AS n /* after */"},
        {"dash_comment_after", "SELECT 1 AS n -- note"},
        {"semicolon_then_comment", "SELECT 1 AS n; -- note"},
        {"comment_only", "-- nothing to run"},
        {"lone_semicolon", ";"},
        {"unknown_table", "SELECT * FROM no_such_table", "", false, true},
    };
    return cases;
}

// Runs `sql` through the engine's client on `db` (a database name, or the SQLite file).
oracle::ClientRun run_engine_client(Engine e, const std::string& db, const std::string& sql, const TempDir& work,
                                    const std::string& pg_options = "") {
    // The separators come from the constants that the parsers split on, so the client's options
    // and the parsing cannot drift apart.
    const std::string us(1, oracle::kUnit), rs(1, oracle::kRecord), nul(1, oracle::kNull);
    switch (e) {
        // The statement is one -c argument, so no shell touches its quotes, backslashes or line
        // breaks. `pg_options` is used only in this branch.
        case Engine::postgres:
            return oracle::run_client({"psql", "-X", "-q", "-A", "-F", us, "-R", rs, "-P", "footer=off", "-P", "null=" + nul,
                                       "-h", env_or_empty("TESSIVA_PG_HOST"), "-p", env_or_empty("TESSIVA_PG_PORT_NOTLS"),
                                       "-U", env_or_empty("TESSIVA_PG_USER"), "-d", db, "-c", sql},
                                      {"PGPASSWORD=" + env_or_empty("TESSIVA_PG_PASSWORD"), "PGOPTIONS=" + pg_options},
                                      work.path);
        // The letters differ from psql's: here -P is the port, where psql takes -p for the port
        // and -P for a print option. The database is the bare argument before -e. Session settings
        // are not an option here; the caller puts them into `sql`.
        case Engine::mariadb:
            return oracle::run_client({"mariadb", "-B", "--comments", "-h", env_or_empty("TESSIVA_MY_HOST"), "-P",
                                       env_or_empty("TESSIVA_MY_PORT_NOTLS"), "-u", env_or_empty("TESSIVA_MY_USER"), db,
                                       "-e", sql},
                                      {"MYSQL_PWD=" + env_or_empty("TESSIVA_MY_PASSWORD")}, work.path);
        case Engine::sqlite: {
            // The text goes in on standard input, and each call overwrites the file that the
            // previous call left in `work`.
            const auto input = work.path / "client.sql";
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the client opens the file. Binary mode keeps the line breaks as given.
            std::ofstream(input, std::ios::binary) << sql << "\n";
            // A record ends in RS and LF together, so a line break inside a value, as in 'line' LF
            // 'next', does not end the row when parse_sqlite looks for that pair.
            return oracle::run_client({"sqlite3", "-batch", "-header", "-separator", us, "-newline", rs + "\n", "-nullvalue",
                                       nul, "-cmd", ".explain off", db},
                                      {}, work.path, input.string());
        }
    }
    // Reached only when `e` is none of the enumerators. The default status of -1 then counts as a
    // client that did not start, and the caller's status check fails.
    return {};
}

// Each engine needs its own parser because NULL, escapes and record ends are printed differently.
// Empty output gives a table with `printed` false in all three, which compare_answer treats apart
// from a header without rows.
oracle::ClientTable parse_client(Engine e, const std::string& out) {
    switch (e) {
        case Engine::postgres: return oracle::parse_psql(out);
        case Engine::mariadb: return oracle::parse_mariadb(out);
        case Engine::sqlite: return oracle::parse_sqlite(out);
    }
    return {};
}

// Every case of `cases`: the client's output against run_query's answer on connection "c".
void check_cases(CommandHarness& h, Engine e, const std::string& db, const std::vector<OracleCase>& cases) {
    // One directory serves all cases: run_client truncates its output files at each start, so
    // nothing of an earlier case is read again.
    TempDir work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.sql);
        const bool my = e == Engine::mariadb;
        // A MariaDB value is inserted bare because it is an expression, a PostgreSQL value is
        // quoted as a literal: SET DateStyle = 'SQL,DMY'. With an empty `setting` these two
        // strings are built but not used.
        const std::string set_session = my ? "SET SESSION " + c.setting + " = " + c.value : "SET " + c.setting + " = '" + c.value + "'";
        const std::string reset_session = my ? "SET SESSION " + c.setting + " = DEFAULT" : "RESET " + c.setting;
        // Runs three times per case: ahead of the client, of run_query and of run_query_all. A
        // statement that changes data uses up its starting state, so without this the second
        // SELECT INTO would find made_by_into already there and fail where the client succeeded.
        auto fresh = [&] {
            if (!c.before.empty()) exec_ok(h, "c", c.before);
            if (!c.setting.empty()) {
                exec_ok(h, "c", set_session);
                // Returns at once for PostgreSQL, whose connection holds no MySqlPool.
                oracle::wait_sessions_idle(h, "c");
            }
        };
        fresh();
        // The client is a process with a session of its own, so a setting made on "c" does not
        // reach it. For MariaDB the SET goes ahead of the statement in the text; it prints
        // nothing, so the output is still one table.
        const bool set_in_text = my && !c.setting.empty();
        // For PostgreSQL the setting becomes an option such as "-c DateStyle=SQL,DMY". Spaces
        // separate options in PGOPTIONS, so a value that contains one would need a backslash
        // before it.
        auto theirs = run_engine_client(e, db, set_in_text ? set_session + ";\n" + c.sql : c.sql, work,
                                        c.setting.empty() || my ? "" : "-c " + c.setting + "=" + c.value);
        // A negative status means that the client did not start; later cases would meet the same
        // trouble, so the whole loop ends. Other nonzero statuses are judged further down, since
        // `fails` cases expect them.
        ASSERT_GE(theirs.status, 0) << theirs.err;
        // The client runs once and its output is compared with both commands' answers.
        for (bool paged : {true, false}) {
            SCOPED_TRACE(paged ? "run_query" : "run_query_all");
            fresh();
            auto ours = paged ? run_query(h, "c", c.sql) : run_query_all(h, "c", c.sql);
            // Reset before anything is checked: the assertions and `continue` below leave this
            // pass early and would otherwise carry the setting into the next case.
            if (!c.setting.empty()) exec_ok(h, "c", reset_session);
            if (c.fails) {
                EXPECT_NE(theirs.status, 0) << theirs.out;
                ASSERT_FALSE(ours.ok()) << *ours;
                // Only the engine's own words are compared: "ERROR:  division by zero" from psql
                // is cut to "division by zero", which our error must contain, whatever it adds
                // around it.
                const auto message = oracle::client_error_message(e, theirs.err);
                // An empty text is found in every string, so without this check the search below
                // would pass for any error.
                EXPECT_FALSE(message.empty()) << theirs.err;
                EXPECT_NE(ours.error().find(message), std::string::npos)
                    << "ours: " << ours.error() << "\nclient: " << theirs.err;
                continue;
            }
            ASSERT_EQ(theirs.status, 0) << theirs.err;
            // Recorded without ending the function, so the other command and the remaining cases
            // still run; `continue` keeps the missing answer from being read below.
            if (!ours.ok()) {
                ADD_FAILURE() << "failed: " << ours.error();
                continue;
            }
            // The result is the first difference as text, and empty means agreement. With
            // `names_only` the comparison stops after the column names.
            const auto diff = oracle::compare_answer(e, Json::parse(*ours), parse_client(e, theirs.out), c.names_only, c.skip);
            EXPECT_EQ(diff, "") << "ours: " << *ours;
        }
    }
}

TEST(ClientOracle, PostgresAnswersAsPsql) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    // Declared before `fresh`, whose destructor still uses the harness to close "c" and drop the
    // database; locals are destroyed in reverse order.
    CommandHarness h;
    const std::string db = "oracle_client_pg";
    oracle::FreshDatabases fresh(h, DbType::postgres, {db});
    // The reason for a failed set-up is already reported by then; stopping here keeps the
    // statements below from running without an open "c".
    ASSERT_TRUE(fresh.ready);
    // Row 1 holds ordinary values, row 2 the edges (NaN, -Infinity, an empty bytea, a line break,
    // and a JSON null beside an SQL NULL), row 3 NULL in every column but the key. The timestamptz
    // 08:05:00.25+01 is 07:05:00.25 in UTC, the form that same_cell converts psql's text to.
    for (const char* s : {
             "CREATE TABLE kinds (id int PRIMARY KEY, label text, flag bool, r real, d double precision, num numeric,"
             " doc jsonb, js json, raw bytea, day date, at timestamp, atz timestamptz, t time, span interval,"
             " u uuid, arr int[], pad char(4))",
             "INSERT INTO kinds VALUES (1, 'x', true, 1.1, 0.1, 12.50, '{\"b\":1,\"a\":[2,1]}', '{\"z\": 1, \"y\": 2}',"
             " '\\x00ff10', '2024-03-09', '2024-03-09 07:05:00.5', '2024-03-09 08:05:00.25+01', '07:05:00.123',"
             " '1 day 02:03:04', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{1,2,3}', 'ab'),"
             " (2, 'line\nnext', false, 'NaN', '-Infinity', NULL, '\"s\"', 'null', '', '2000-01-01', '2000-01-01 00:00:00',"
             " '2000-01-01 00:00:00+00', '23:59:59', '-3 hours', NULL, '{}', NULL),"
             " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
             "CREATE PROCEDURE bump(INOUT n int) LANGUAGE plpgsql AS $$ BEGIN n := n + 1; END $$",
         })
        exec_ok(h, "c", s);
    check_cases(h, Engine::postgres, db, pg_cases());
}

TEST(ClientOracle, MariaDbAnswersAsMariadb) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT_NOTLS");
    CommandHarness h;
    const std::string db = "oracle_client_my";
    oracle::FreshDatabases fresh(h, DbType::mysql, {db});
    ASSERT_TRUE(fresh.ready);
    // The values sit at the edges of the forms: 18446744073709551615 does not fit a signed 64-bit
    // integer, -100:00:00 is a TIME outside one day, and the tab inside a label comes back from
    // the client as an escape that the parser must undo.
    for (const char* s : {
             "CREATE TABLE kinds (id INT PRIMARY KEY, label VARCHAR(20) CHARACTER SET utf8mb4, n BIGINT UNSIGNED,"
             " f FLOAT, d DOUBLE, dec_ DECIMAL(10,2), day DATE, at DATETIME(6), t TIME, raw VARBINARY(8), doc JSON,"
             " e ENUM('a','b') CHARACTER SET utf8mb4)",
             "INSERT INTO kinds VALUES (1, 'x', 18446744073709551615, 1.1, 0.1, 12.5, '2024-03-09',"
             " '2024-03-09 07:05:00.5', '-100:00:00', 'ab', '{\"b\": 1, \"a\": [2, 1]}', 'b'),"
             " (2, 'tab\there', 0, -2.5, 1e300, -0.01, '2000-01-01', '2000-01-01 00:00:00', '00:00:00', '', '[]', 'a'),"
             " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
             "CREATE PROCEDURE pick() SELECT 1 AS one, 2 AS two",
             "CREATE TRIGGER kinds_touch BEFORE UPDATE ON kinds FOR EACH ROW SET NEW.label = NEW.label",
             "CREATE TABLE rowed (id INT PRIMARY KEY, label VARCHAR(20) CHARACTER SET utf8mb4)",
             "INSERT INTO rowed VALUES (1, 'one'), (2, 'two')",
         })
        exec_ok(h, "c", s);
    check_cases(h, Engine::mariadb, db, my_cases());
    // A routine's trailing comment is part of its stored body: the routine that run_query creates
    // stores the body that the client's does.
    TempDir work;
    // The last tail starts with a line break, so its # comment stands on a line of its own.
    for (const std::string tail : {" -- note", " /* end */", "\n# note"}) {
        SCOPED_TRACE(tail);
        auto named = [&](const std::string& name) { return "CREATE PROCEDURE " + name + "() SELECT 1 AS n" + tail; };
        // Both names are used again for each tail, and CREATE PROCEDURE fails on a name that
        // exists.
        exec_ok(h, "c", "DROP PROCEDURE IF EXISTS body_client");
        exec_ok(h, "c", "DROP PROCEDURE IF EXISTS body_ours");
        auto theirs = run_engine_client(Engine::mariadb, db, named("body_client"), work);
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        auto ours = run_query(h, "c", named("body_ours"));
        ASSERT_TRUE(ours.ok()) << ours.error();
        // The backslash before the underscore makes LIKE match it literally instead of as any one
        // character. The ordering fixes which row is which: body_client sorts before body_ours.
        auto bodies = run_query(h, "c",
                                "SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
                                    db + "' AND ROUTINE_NAME LIKE 'body\\_%' ORDER BY ROUTINE_NAME");
        ASSERT_TRUE(bodies.ok()) << bodies.error();
        const auto rows = Json::parse(*bodies).at("rows");
        // Both rows must be present before they are indexed: row 0 is the client's routine, row 1
        // ours, and column 1 is the stored body.
        ASSERT_EQ(rows.size(), 2u) << *bodies;
        EXPECT_EQ(rows[1][1], rows[0][1]) << *bodies;
    }
    // The export wraps every statement in a sub-query, where these forms cannot stand.
    TempDir out;
    for (const char* sql : {"CALL pick()", "SHOW PROCESSLIST", "SHOW ENGINE INNODB STATUS"}) {
        SCOPED_TRACE(sql);
        auto r = run_sync(cmd_export_csv_chunked(
            h.ctx(), ExportCsvChunkedArgs{"c", sql, (out.path / "x.csv").string(), true, {}, {}, {}}));
        ASSERT_FALSE(r.ok()) << *r;
        // rfind with position 0 tests for a prefix: the refusal must come from the describe step,
        // and the next check wants the server's syntax message kept in it.
        EXPECT_EQ(r.error().rfind("Query describe failed: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("SQL syntax"), std::string::npos) << r.error();
    }
}

TEST(ClientOracle, SqliteAnswersAsSqlite3) {
    // Declared before the harness so that it outlives the connection to the file inside it.
    TempDir dir;
    CommandHarness h;
    const auto file = dir.path / "oracle_client.db";
    auto opened = h.open("c", sqlite_config(file));
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Column `n` has no type, so 42 stays an integer and '42' stays text, although sqlite3 prints
    // both alike. The blob x'6869' is the two bytes "hi": the client prints them raw, while our
    // cell is "base64:aGk=" and is decoded before the comparison.
    for (const char* s : {
             "CREATE TABLE kinds (id INTEGER PRIMARY KEY, label TEXT, r REAL, n, raw BLOB)",
             "INSERT INTO kinds VALUES (1, 'x', 1.5, 42, x'6869'), (2, 'line\nnext', 0.1, '42', x''),"
             " (3, NULL, NULL, NULL, NULL)",
             "CREATE INDEX kinds_label ON kinds(label)",
         })
        exec_ok(h, "c", s);
    // The client gets the file's path as its database name and opens the file that "c" has open.
    check_cases(h, Engine::sqlite, file.string(), lite_cases());
}

}  // namespace
}  // namespace tessiva::test
