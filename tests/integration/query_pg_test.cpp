// run_query / run_query_all / cancel_query against the real PostgreSQL server.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "core/connections/shared_connection.hpp"
#include "platform/pg/pg_c.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

// Runs statements through the query commands on a live PostgreSQL server and compares whole JSON
// answers or error texts. Each test names the environment variables it needs, opens one or more
// connections under ids of its own choosing, and then addresses them by id. Tests of overlapping
// work spawn the command coroutine on the task pool and keep its future, while the test thread
// polls the shared connection's cancel tokens to learn when a statement is under way. Several
// tests end with a plain query, to show that the session outlived what was done to it.
#define REQUIRE_PG()                                           \
    TESSIVA_REQUIRE_ENV(pg_port_, "TESSIVA_PG_PORT_NOTLS");   \
    TESSIVA_REQUIRE_ENV(pg_user_, "TESSIVA_PG_USER")

class PgQuery : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so connections and logged messages don't
    // carry over. Tables and types do stay on the server, which is why the type test drops its
    // own.
    CommandHarness h;
    // Must return void, since ASSERT_TRUE leaves through a bare return. That return ends only this
    // helper: the test is marked failed, but its body goes on.
    void open(const std::string& id = "pg") {
        auto r = h.open(id, server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS"));
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

const std::vector<TypeCase>& pg_cases() {
    // The fields are column name, declared type, SQL literal and expected JSON. Column names must
    // be unique, as all cases share one table, and the q6_mood type has to exist before that table
    // is created.
    static const std::vector<TypeCase> cases = {
        {"b", "bool", "true", "true"},
        {"i2", "int2", "-32768", "-32768"},
        {"i4", "int4", "2147483647", "2147483647"},
        {"i8", "int8", "9223372036854775807", "9223372036854775807"},
        {"i8n", "int8", "-9223372036854775808", "-9223372036854775808"},
        {"f4", "float4", "1.1", "1.100000023841858"},
        {"f8", "float8", "0.1", "0.1"},
        {"f8big", "float8", "1e300", "1e+300"},
        {"f8nan", "float8", "'NaN'", "null"},
        {"f4inf", "float4", "'-Infinity'", "null"},
        {"num", "numeric", "1.5", "\"1.5\""},
        {"numbig", "numeric(30,10)", "12345678901234567890.0123456789", "\"12345678901234567890.0123456789\""},
        {"tx", "text", "E'h\\u00e9 \"q\"\\n\\t'", "\"h\u00e9 \\\"q\\\"\\n\\t\""},
        {"vc", "varchar(10)", "'abc'", "\"abc\""},
        {"bp", "char(5)", "'ab'", "\"ab   \""},
        {"nm", "name", "'nm'", "\"nm\""},
        {"js", "json", "'{\"b\":1,\"a\":[3,1]}'", "{\"a\":[3,1],\"b\":1}"},
        {"jb", "jsonb", "'{\"z\":9223372036854775807,\"a\":1.5,\"m\":{\"y\":null,\"x\":true}}'",
         "{\"a\":1.5,\"m\":{\"x\":true,\"y\":null},\"z\":9223372036854775807}"},
        {"jbnull", "jsonb", "'null'", "null"},
        {"by", "bytea", "'\\x00ff10'", "\"base64:AP8Q\""},
        {"byempty", "bytea", "''", "\"base64:\""},
        {"d", "date", "'2024-03-09'", "\"2024-03-09\""},
        {"tm", "time", "'07:05:00.25'", "\"07:05:00.250\""},
        {"tmus", "time", "'07:05:00.123456'", "\"07:05:00.123456\""},
        {"ts", "timestamp", "'2024-03-09 07:05:00.5'", "\"2024-03-09 07:05:00.500\""},
        {"ts0", "timestamp", "'2024-03-09 07:05:00'", "\"2024-03-09 07:05:00\""},
        {"tz", "timestamptz", "'2024-03-09 08:05:00+01'", "\"2024-03-09T07:05:00+00:00\""},
        {"tzus", "timestamptz", "'2024-03-09 23:59:59.123456-02'", "\"2024-03-10T01:59:59.123456+00:00\""},
        {"tzold", "timestamptz", "'0001-01-01 00:00:00+00'", "\"0001-01-01T00:00:00+00:00\""},
        {"u", "uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
        {"iv", "interval", "'1 day 02:03:04'", "\"1 day 02:03:04\""},
        {"arr", "int4[]", "'{1,2,3}'", "\"{1,2,3}\""},
        {"en", "q6_mood", "'happy'", "\"happy\""},
        {"ip", "inet", "'192.168.0.1/24'", "\"192.168.0.1/24\""},
        {"mac", "macaddr", "'08:00:2b:01:02:03'", "\"08:00:2b:01:02:03\""},
        {"bits", "bit(4)", "B'1010'", "\"1010\""},
        {"rng", "int4range", "'[1,5)'", "\"[1,5)\""},
        {"pt", "point", "'(1,2)'", "\"(1,2)\""},
        {"tt", "timetz", "'07:05:00+02'", "\"07:05:00+02\""},
        {"dinf", "date", "'infinity'", "\"infinity\""},
        {"tsninf", "timestamp", "'-infinity'", "\"-infinity\""},
        {"dbc", "date", "'0044-03-15 BC'", "\"-0043-03-15\""},
        {"dbig", "date", "'10000-01-01'", "\"+10000-01-01\""},
        {"tzinf", "timestamptz", "'infinity'", "\"infinity\""},
    };
    return cases;
}

// Every supported type in one table, read back with a DateStyle and a TimeZone that would change
// the server's date and time texts.
TEST_F(PgQuery, EveryTypeConvertsExactlyWhateverDateStyleAndTimeZone) {
    REQUIRE_PG();
    open();
    // The table goes before the type: its en column depends on q6_mood, and PostgreSQL refuses to
    // drop a type still in use. IF EXISTS covers both a first run and leftovers of an interrupted
    // one.
    exec_ok(h, "pg", "DROP TABLE IF EXISTS q6_types");
    exec_ok(h, "pg", "DROP TYPE IF EXISTS q6_mood");
    exec_ok(h, "pg", "CREATE TYPE q6_mood AS ENUM ('sad', 'happy')");
    // Plain auto makes a copy, so adding the citext case below leaves the static list as it was.
    auto cases = pg_cases();
    // citext only where the extension can be created here.
    bool citext = run_query_all(h, "pg", "CREATE EXTENSION IF NOT EXISTS citext").ok();
    if (citext) cases.push_back({"ci", "citext", "'MiXeD'", "\"MiXeD\""});
    // The three strings grow in step, one entry per case. The values begin with 1 for id, but cols
    // leaves id out: it serves the SELECT too, whose answer must hold the case columns only.
    std::string create = "CREATE TABLE q6_types (id int", cols, values = "1";
    for (const auto& c : cases) {
        create += ", " + c.column + " " + c.type;
        cols += (cols.empty() ? "" : ", ") + c.column;
        values += ", " + c.literal;
    }
    exec_ok(h, "pg", create + ")");
    exec_ok(h, "pg", "INSERT INTO q6_types (id, " + cols + ") VALUES (" + values + ")");
    // Setting only id leaves every case column NULL, which gives the second row that
    // fixture_answer expects.
    exec_ok(h, "pg", "INSERT INTO q6_types (id) VALUES (2)");

    // Under "SQL, DMY" the server would write 2024-03-09 as 09/03/2024, and Asia/Kolkata
    // (UTC+5:30) would show 07:05 UTC as 12:35. The answer must be the same in all rounds. The
    // last style in the list is the one checked after the loop.
    for (std::string style : {"ISO, MDY", "SQL, DMY", "German", "Postgres, YMD"}) {
        SCOPED_TRACE(style);
        exec_ok(h, "pg", "SET DateStyle = '" + style + "'");
        exec_ok(h, "pg", "SET TimeZone = 'Asia/Kolkata'");
        auto r = run_query(h, "pg", "SELECT " + cols + " FROM q6_types ORDER BY id");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, fixture_answer(cases));
        // The same statement unpaged, this time with a closing semicolon, must give the identical
        // text.
        auto all = run_query_all(h, "pg", "SELECT " + cols + " FROM q6_types ORDER BY id;");
        ASSERT_TRUE(all.ok()) << all.error();
        EXPECT_EQ(*all, fixture_answer(cases));
    }
    // The session's DateStyle stays as the user set it (date input keeps the user's reading).
    auto session_datestyle = [&]() {
        // Reads the value libpq keeps from the server's parameter reports, so no statement is run
        // that could disturb it. The session's io lock is held because a libpq connection must not
        // be used by two threads at once. The text is copied before the lock is released, as the
        // pointer belongs to the connection.
        auto shared = h.state.find_connection("pg");
        auto& client = std::get<PostgresClient>(shared->connection.db_connection);
        std::lock_guard lk(client.session->io);
        const char* v = PQparameterStatus(pg_raw(client), "DateStyle");
        return std::string(v ? v : "");
    };
    EXPECT_EQ(session_datestyle(), "Postgres, YMD");
    exec_ok(h, "pg", "SET DateStyle = 'SQL, DMY'");
    // The date is ambiguous on purpose: day first gives 9 March, month first would give
    // 2024-09-03.
    auto dmy = run_query(h, "pg", "SELECT '09/03/2024'::date AS d");
    ASSERT_TRUE(dmy.ok()) << dmy.error();
    EXPECT_EQ(row_texts(*dmy), std::vector<std::string>{"[\"2024-03-09\"]"});
    EXPECT_EQ(session_datestyle(), "SQL, DMY");
    // A statement that sets DateStyle itself keeps its setting.
    exec_ok(h, "pg", "SET DateStyle = 'German'");
    // PostgreSQL reports the style together with its field order, and German named alone implies
    // DMY.
    EXPECT_EQ(session_datestyle(), "German, DMY");
    exec_ok(h, "pg", "SET DateStyle = 'ISO, MDY'");
    EXPECT_EQ(session_datestyle(), "ISO, MDY");
    exec_ok(h, "pg", "DROP TABLE q6_types");
    exec_ok(h, "pg", "DROP TYPE q6_mood");
}

TEST_F(PgQuery, ErrorsCarryTheirPrefixAndLeaveTheConnectionUsable) {
    REQUIRE_PG();
    open();
    // The engines' shared error cases are in query_engines_test.cpp.
    auto empty = run_query(h, "pg", " \n\t\u3000 ");
    // The text holds whitespace only, but one character is U+3000, the ideographic space, so a
    // check for ASCII blanks alone would not find it empty.
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "Query cannot be empty");

    auto missing = run_query(h, "nope", "SELECT 1");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Not connected");

    auto ok = run_query(h, "pg", "SELECT 1 AS one");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "{\"columns\":[\"one\"],\"rows\":[[1]],\"has_more\":false}");
    // No token stays registered after a run, failed or not.
    auto shared = h.state.find_connection("pg");
    ASSERT_TRUE(shared);
    // "token-1" is the default token of run_query, so the runs above all used it.
    EXPECT_FALSE(find_cancel_token(*shared, "token-1").has_value());
}

// The statement is driven by socket readiness on the task runtime: rows that arrive slowly
// (across several idle-watcher checks), answers larger than the socket's buffers and a statement
// text larger than them all come through whole, and the session stays usable.
TEST_F(PgQuery, SlowLargeAnswersAndLargeStatementsComeThroughWhole) {
    REQUIRE_PG();
    open();
    // Six sleeps of 0.3 s make about 1.8 s in all. pg_sleep returns a void value that is not NULL,
    // hence true in each row.
    const std::string slow = "SELECT g, pg_sleep(0.3) IS NOT NULL AS slept FROM generate_series(1, 6) g";
    std::string slow_rows;
    for (int g = 1; g <= 6; ++g) slow_rows += std::string(g > 1 ? "," : "") + "[" + std::to_string(g) + ",true]";
    const std::string slow_answer = "{\"columns\":[\"g\",\"slept\"],\"rows\":[" + slow_rows + "],\"has_more\":false}";
    auto paged = run_query(h, "pg", slow);
    ASSERT_TRUE(paged.ok()) << paged.error();
    EXPECT_EQ(*paged, slow_answer);
    auto streamed = run_query_all(h, "pg", slow);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(*streamed, slow_answer);

    auto large = run_query_all(h, "pg", "SELECT g, repeat('x', 200) AS pad FROM generate_series(1, 50000) g");
    ASSERT_TRUE(large.ok()) << large.error();
    // Only the tail is checked: the last row, followed by the bracket that closes the rows. The
    // logged count covers the rest.
    EXPECT_NE(large->find("[50000,\"" + std::string(200, 'x') + "\"]]"), std::string::npos);
    EXPECT_TRUE(has_log(h, "Full query returned 50000 rows"));

    // 8 << 20 is 8388608, the length the server must report back.
    const std::string literal(8 << 20, 'y');
    auto long_text = run_query(h, "pg", "SELECT length('" + literal + "') AS n");
    ASSERT_TRUE(long_text.ok()) << long_text.error();
    EXPECT_EQ(*long_text, "{\"columns\":[\"n\"],\"rows\":[[8388608]],\"has_more\":false}");

    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // scanning the message.
    for (const auto& m : h.messages()) EXPECT_EQ(m.rfind("Connection error", 0), std::string::npos) << m;
    auto ok = run_query(h, "pg", "SELECT 3 AS three");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "{\"columns\":[\"three\"],\"rows\":[[3]],\"has_more\":false}");
}

TEST_F(PgQuery, CancelStopsARunningQuery) {
    REQUIRE_PG();
    open();
    auto shared = h.state.find_connection("pg");
    ASSERT_TRUE(shared);
    auto started = std::chrono::steady_clock::now();
    // Spawned rather than run through run_sync, which would block this thread until the statement
    // ended and leave nobody to cancel it.
    auto running = runtime::asio::co_spawn(runtime::task_pool(),
                                           cmd_run_query(h.ctx(), RunQueryArgs{"pg", "SELECT pg_sleep(60)", {}, {}, "T"}),
                                           runtime::asio::use_future);
    // Wait until the run has registered its token.
    for (int i = 0; i < 500 && !find_cancel_token(*shared, "T"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 500 waits of 10 ms, about 5 s, so the token may still be
    // absent here.
    ASSERT_TRUE(find_cancel_token(*shared, "T").has_value());

    auto before = std::chrono::steady_clock::now();
    auto c = cancel_query(h, "pg", "T");
    // The cancel has to return promptly, without waiting for the statement it stops.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(*c, "true");

    // The bounded wait comes before get(), which would otherwise block for the full 60 s if the
    // cancel had no effect.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Query failed: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("canceling statement due to user request"), std::string::npos) << r.error();
    EXPECT_TRUE(has_log(h, "Cancelling query: T"));
    EXPECT_TRUE(has_log(h, "Query cancellation requested"));
    EXPECT_TRUE(has_log(h, "Query error: " + r.error()));

    // The token went away with its run, so a late cancel succeeds with "false". An unknown
    // connection, below, is an error instead.
    auto again = cancel_query(h, "pg", "T");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "false");
    EXPECT_TRUE(has_log(h, "Query token not found"));

    auto unknown = cancel_query(h, "none", "T");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Not connected");

    // The connection still answers.
    auto ok = run_query(h, "pg", "SELECT 2 AS two");
    ASSERT_TRUE(ok.ok()) << ok.error();
}

TEST_F(PgQuery, RunsOnOneConnectionQueueWhileOthersAnswer) {
    REQUIRE_PG();
    open("a");
    open("b");
    // Taken before either spawn, so that both sleeps fall inside the measured time.
    auto t0 = std::chrono::steady_clock::now();
    auto first = runtime::asio::co_spawn(runtime::task_pool(),
                                         cmd_run_query(h.ctx(), RunQueryArgs{"a", "SELECT pg_sleep(1) AS s", {}, {}, "1"}),
                                         runtime::asio::use_future);
    auto second = runtime::asio::co_spawn(runtime::task_pool(),
                                          cmd_run_query(h.ctx(), RunQueryArgs{"a", "SELECT pg_sleep(1) AS s", {}, {}, "2"}),
                                          runtime::asio::use_future);
    // One of the two statements is under way (its token is registered; which one runs first is
    // not fixed) before the other connection asks.
    auto shared = h.state.find_connection("a");
    ASSERT_TRUE(shared);
    auto one_running = [&] { return find_cancel_token(*shared, "1") || find_cancel_token(*shared, "2"); };
    // Yields instead of sleeping, to use up little of the 900 ms allowed below.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !one_running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(one_running());
    auto other = run_query(h, "b", "SELECT 3 AS three");
    auto other_done = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.ok()) << other.error();
    // Each sleep on "a" takes 1 s, so an answer within 900 ms of t0 can't have waited for even one
    // of them.
    EXPECT_LT(other_done - t0, std::chrono::milliseconds(900));
    ASSERT_TRUE(first.get().ok());
    ASSERT_TRUE(second.get().ok());
    // Two sleeps of 1 s run in turn need at least 2 s; side by side they would finish after about
    // one.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tessiva::test
