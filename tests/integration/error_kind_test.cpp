// Every engine's failures reach the caller with a kind beside their unchanged text: the server
// refusing a statement, the link to it breaking, a lock that outlasts the wait, a file that went
// away, a connection that cannot be opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/connect_db.hpp"
#include "core/query/query_exec.hpp"
#include "core/schema/row_count.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/net_support.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using test::kind_name;
using test::run_sync;

// What one failure must look like: its kind, and the start and end of its text (the texts
// themselves are pinned by the engines' own tests; these show they still come through).
struct Expect {
    ErrorKind kind;
    std::string starts_with;
    std::string ends_with;
};

struct KindCase {
    std::string label;
    std::function<Result<void>()> run;
    Expect expect;
};

void check_cases(const std::vector<KindCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Result<void> r = c.run();
        ASSERT_FALSE(r.ok());
        EXPECT_STREQ(kind_name(r.error_kind()), kind_name(c.expect.kind)) << r.error();
        EXPECT_EQ(r.error().rfind(c.expect.starts_with, 0), 0u) << r.error();
        const auto& e = r.error();
        EXPECT_TRUE(e.size() >= c.expect.ends_with.size() &&
                    e.compare(e.size() - c.expect.ends_with.size(), std::string::npos, c.expect.ends_with) == 0)
            << e;
    }
}

Result<void> query(const DbConnection& db, const std::string& sql) {
    auto r = run_sync(execute_json_on(db, sql, std::nullopt));
    if (!r) return std::move(r).take_error();
    return {};
}

Result<void> connect(const ConnectionConfig& config) {
    auto r = run_sync(connect_db(config));
    if (!r) return std::move(r).take_error();
    return {};
}

// The first cell of the first row, as text ("" when there is none).
std::string scalar(const DbConnection& db, const std::string& sql) {
    auto r = run_sync(execute_json_on(db, sql, std::nullopt));
    if (!r) return "";
    const Json rows = Json::parse(r->json).at("rows");
    if (rows.empty() || rows[0].empty()) return "";
    const Json& cell = rows[0][0];
    return cell.is_string() ? cell.get<std::string>() : cell.dump();
}

DbConnection open_db(const ConnectionConfig& config) {
    auto r = run_sync(connect_db(config));
    if (!r) throw std::runtime_error("open failed: " + r.error());
    return std::move(r->connection.db_connection);
}

// Polls `sql` on `db` until it answers "1" (a bounded wait for another session's state).
bool wait_for_one(const DbConnection& db, const std::string& sql) {
    for (int i = 0; i < 200; ++i) {
        if (scalar(db, sql) == "1") return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

TEST(ErrorKinds, Postgres) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    const ConnectionConfig config = test::server_config(DbType::postgres);
    DbConnection db = open_db(config);
    DbConnection other = open_db(config);
    const auto& client = std::get<PostgresClient>(db);

    // A session ended by the server while idle, and one ended while its statement runs.
    DbConnection idle = open_db(config);
    const std::string idle_pid = scalar(idle, "SELECT pg_backend_pid()");
    DbConnection busy = open_db(config);
    const std::string busy_pid = scalar(busy, "SELECT pg_backend_pid()");
    ASSERT_FALSE(idle_pid.empty());
    ASSERT_FALSE(busy_pid.empty());

    auto terminate_idle = [&]() -> Result<void> {
        scalar(other, "SELECT pg_terminate_backend(" + idle_pid + ")");
        wait_for_one(other, "SELECT 1 - count(*) FROM pg_stat_activity WHERE pid = " + idle_pid);
        return query(idle, "SELECT 1");
    };
    auto terminate_busy = [&]() -> Result<void> {
        auto running = std::async(std::launch::async, [&] { return query(busy, "SELECT pg_sleep(30)"); });
        EXPECT_TRUE(wait_for_one(other, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " +
                                            busy_pid + " AND query LIKE '%pg_sleep(30)%'"));
        scalar(other, "SELECT pg_terminate_backend(" + busy_pid + ")");
        return running.get();
    };
    auto with_statement_timeout = [&]() -> Result<void> {
        auto set = query(db, "SET statement_timeout = 50");
        EXPECT_TRUE(set.ok()) << set.error();
        auto r = query(db, "SELECT pg_sleep(5)");
        (void)query(db, "RESET statement_timeout");
        return r;
    };
    // A session outside the ISO DateStyle describes its statements before running them.
    auto described_first = [&]() -> Result<void> {
        auto set = query(db, "SET DateStyle = 'SQL, DMY'");
        EXPECT_TRUE(set.ok()) << set.error();
        auto r = query(db, "SELEC 1");
        (void)query(db, "RESET DateStyle");
        return r;
    };
    check_cases({
        {"bad SQL", [&] { return query(db, "SELEC 1"); },
         {ErrorKind::server, "Query prepare failed: ERROR:  syntax error at or near \"SELEC\"", ""}},
        {"bad SQL described first", described_first,
         {ErrorKind::server, "Query prepare failed: ERROR:  syntax error at or near \"SELEC\"", ""}},
        {"statement time-out (a server error)", with_statement_timeout,
         {ErrorKind::server, "Query failed: ERROR:  canceling statement due to statement timeout", ""}},
        {"missing table through a helper's prefix",
         [&]() -> Result<void> {
             auto n = run_sync(get_table_row_count_postgres(client, "public", "no_such_table_here", true));
             if (!n) return std::move(n).take_error();
             return {};
         },
         {ErrorKind::server, "Failed to get exact row count: ERROR:  relation", ""}},
        {"ended by the server while idle", terminate_idle, {ErrorKind::connection_lost, "Query ", ""}},
        {"ended by the server amid a statement", terminate_busy, {ErrorKind::connection_lost, "Query ", ""}},
    });
    // The other sessions are untouched.
    EXPECT_EQ(scalar(db, "SELECT 1"), "1");
}

TEST(ErrorKinds, MariaDb) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT");
    const ConnectionConfig config = test::server_config(DbType::mysql);
    DbConnection db = open_db(config);
    DbConnection other = open_db(config);

    // The pool hands out its one idle connection again, so its id names the session that runs next.
    auto killed_amid_statement = [&]() -> Result<void> {
        const std::string id = scalar(db, "SELECT CONNECTION_ID()");
        EXPECT_FALSE(id.empty());
        auto running = std::async(std::launch::async, [&] { return query(db, "SELECT SLEEP(30)"); });
        EXPECT_TRUE(wait_for_one(other, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                                            " AND INFO LIKE 'SELECT SLEEP(30)%'"));
        (void)query(other, "KILL CONNECTION " + id);
        return running.get();
    };
    check_cases({
        {"bad SQL", [&] { return query(db, "SELEC 1"); },
         {ErrorKind::server, "Query describe failed: You have an error in your SQL syntax", ""}},
        {"missing table", [&] { return query(db, "SELECT * FROM no_such_table_here"); },
         {ErrorKind::server, "Query describe failed: Table ", "doesn't exist"}},
        {"killed amid a statement", killed_amid_statement, {ErrorKind::connection_lost, "Query failed: ", ""}},
    });
    // The killed connection was not handed out again.
    EXPECT_EQ(scalar(db, "SELECT 1"), "1");
}

TEST(ErrorKinds, Sqlite) {
    test::TempDir dir;
    const auto file = dir.path / "kinds.db";
    DbConnection db = open_db(test::sqlite_config(file));
    ASSERT_TRUE(query(db, "CREATE TABLE t (x INTEGER)").ok());

    // Another connection holds the database's write lock past the 5 s busy wait.
    auto locked = [&]() -> Result<void> {
        sqlite3* holder = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        auto r = query(db, "INSERT INTO t VALUES (1)");
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        return r;
    };
    // The database's folder removed while the connection is open: the next write fails.
    test::TempDir gone;
    DbConnection orphan = open_db(test::sqlite_config(gone.path / "gone.db"));
    auto removed = [&]() -> Result<void> {
        EXPECT_TRUE(query(orphan, "CREATE TABLE t (x INTEGER)").ok());
        std::filesystem::remove_all(gone.path);
        return query(orphan, "INSERT INTO t VALUES (1)");
    };

    check_cases({
        {"bad SQL", [&] { return query(db, "SELEC 1"); },
         {ErrorKind::server, "Query describe failed: near \"SELEC\": syntax error", ""}},
        {"missing table", [&] { return query(db, "SELECT * FROM no_such_table_here"); },
         {ErrorKind::server, "Query describe failed: no such table: no_such_table_here", ""}},
        {"locked past the busy wait", locked, {ErrorKind::timeout, "Query ", "database is locked"}},
        {"file removed while open", removed, {ErrorKind::io, "Query ", ""}},
        {"open in a missing folder", [&] { return connect(test::sqlite_config("/nonexistent-dir-for-tessiva/x.db")); },
         {ErrorKind::io, "SQLite connection failed: unable to open database file", ""}},
    });
}

// What the caller got wrong is an invalid argument, whatever the engine: a blank statement, a
// page limit that cannot grow by one; an unknown connection is not connected.
TEST(ErrorKinds, CommandArguments) {
    test::TempDir dir;
    test::CommandHarness h;
    ASSERT_TRUE(h.open("lite", test::sqlite_config(dir.path / "args.db")).ok());
    auto answer = [](Answer a) -> Result<void> {
        if (!a) return std::move(a).take_error();
        return {};
    };
    check_cases({
        {"blank statement", [&] { return answer(test::run_query(h, "lite", " \n\t ")); },
         {ErrorKind::invalid_argument, "Query cannot be empty", "Query cannot be empty"}},
        {"blank statement, all rows", [&] { return answer(test::run_query_all(h, "lite", "")); },
         {ErrorKind::invalid_argument, "Query cannot be empty", "Query cannot be empty"}},
        {"limit that cannot grow", [&] { return answer(test::run_query(h, "lite", "SELECT 1", INT64_MAX, 0)); },
         {ErrorKind::invalid_argument, "Query limit ", "must fit in a 64-bit integer"}},
        {"unknown connection", [&] { return answer(test::run_query(h, "nope", "SELECT 1")); },
         {ErrorKind::not_connected, "Not connected", "Not connected"}},
    });
}

}  // namespace
}  // namespace tessiva
