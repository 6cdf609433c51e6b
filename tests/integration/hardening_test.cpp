// Statements and inputs that must neither wedge a connection nor act on other data than they
// name, and client defaults that must not reach another server or leak a local file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <thread>

#include "core/connections/shared_connection.hpp"
#include "core/shell/dispatch.hpp"
#include "platform/pg/pg_c.hpp"
#include "tests/integration/query_test_support.hpp"
#include "tests/integration/tcp_proxy.hpp"

namespace tessiva::test {
namespace {

using namespace std::string_literals;

// Calls the dispatcher as the page does and waits for its answer.
Result<std::string> invoke(CommandHarness& h, const std::string& command, Json args) {
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = done->get_future();
    bool handled = handle_invoke(h.ctx(), command, std::move(args), [done](Result<std::string> r) { done->set_value(std::move(r)); });
    if (!handled) return fail("not handled");
    return answer.get();
}

std::string first_cell(const Answer& a) {
    if (!a) return "error: " + a.error();
    auto rows = Json::parse(*a).at("rows");
    return rows.empty() ? "no rows" : to_json_text(rows.at(0).at(0));
}

// ---- COPY on PostgreSQL -------------------------------------------------------------------

TEST(PgCopy, CopyToOrFromTheClientIsRefusedAndTheSessionStaysUsable) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    exec_ok(h, "pg", "DROP TABLE IF EXISTS hard_copy");
    exec_ok(h, "pg", "CREATE TABLE hard_copy (a int)");
    struct Case {
        std::string sql;
        bool paged;
    };
    const std::vector<Case> cases = {
        {"COPY (SELECT g FROM generate_series(1,100000) g) TO STDOUT", true},
        {"COPY (SELECT g FROM generate_series(1,100000) g) TO STDOUT", false},
        {"COPY hard_copy FROM STDIN", true},
        {"COPY hard_copy FROM STDIN", false},
        {"copy hard_copy to stdout with (format csv)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql + (c.paged ? " (run_query)" : " (run_query_all)"));
        auto r = c.paged ? run_query(h, "pg", c.sql) : run_query_all(h, "pg", c.sql);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Query failed: "s + PG_COPY_REFUSED);
        // Give the idle watcher time to look at the session (it once spun on a COPY state for
        // ever, holding the session), then the same session must answer, unchanged by the input.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(first_cell(run_query(h, "pg", "SELECT 1")), "1");
        EXPECT_EQ(first_cell(run_query(h, "pg", "SELECT count(*)::int FROM hard_copy")), "0");
    }
    exec_ok(h, "pg", "DROP TABLE hard_copy");
}

// ---- NUL bytes ----------------------------------------------------------------------------

struct Engine {
    std::string name;
    std::function<std::optional<ConnectionConfig>(const TempDir&)> config;
};

std::vector<Engine> engines() {
    return {
        {"postgres", [](const TempDir&) -> std::optional<ConnectionConfig> {
             if (env_or_empty("TESSIVA_PG_PORT_NOTLS").empty()) return std::nullopt;
             return server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
         }},
        {"mysql", [](const TempDir&) -> std::optional<ConnectionConfig> {
             if (env_or_empty("TESSIVA_MY_PORT_NOTLS").empty()) return std::nullopt;
             return server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS");
         }},
        {"sqlite", [](const TempDir& d) -> std::optional<ConnectionConfig> { return sqlite_config(d.path / "nul.db"); }},
    };
}

TEST(NulBytes, TextsHoldingANulAreRefusedBeforeAnythingRuns) {
    for (const auto& e : engines()) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        auto config = e.config(dir);
        if (!config) {
            if (in_ci()) FAIL() << e.name << " test server is not running";
            continue;
        }
        CommandHarness h;
        ASSERT_TRUE(h.open("c", *config).ok());
        exec_ok(h, "c", "DROP TABLE IF EXISTS hard_nul");
        exec_ok(h, "c", "CREATE TABLE hard_nul (a int, b int)");
        exec_ok(h, "c", "INSERT INTO hard_nul VALUES (1, 1), (1, 2)");
        const std::string cut = "DELETE FROM hard_nul WHERE a=1"s + '\0' + " AND b=2";
        const std::string target = (dir.path / ("out"s + '\0' + ".csv")).string();
        struct Call {
            std::string command;
            Json args;
            std::string key;
        };
        const std::vector<Call> calls = {
            {"run_query", {{"connectionId", "c"}, {"sql", cut}, {"queryToken", "t"}}, "sql"},
            {"run_query_all", {{"connectionId", "c"}, {"sql", cut}, {"queryToken", "t"}}, "sql"},
            {"export_csv_chunked",
             {{"connectionId", "c"}, {"sql", "SELECT * FROM hard_nul"}, {"path", target}, {"includeHeaders", true}},
             "path"},
            {"export_csv", {{"rows", Json::array()}, {"columns", Json::array()}, {"path", target}}, "path"},
            {"delete_row",
             {{"connectionId", "c"}, {"schema", "main"}, {"table", "hard_nul"s + '\0' + "x"}, {"primaryKeyColumn", "a"},
              {"primaryKeyValue", 1}},
             "table"},
            {"insert_row",
             {{"connectionId", "c"}, {"schema", "main"}, {"table", "hard_nul"}, {"values", {{"a"s + '\0' + "b", 1}}}},
             "values"},
        };
        for (const auto& c : calls) {
            SCOPED_TRACE(c.command);
            auto r = invoke(h, c.command, c.args);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "invalid args `" + c.key + "` for command `" + c.command +
                                     "`: invalid value: text contains a NUL character");
        }
        EXPECT_EQ(first_cell(run_query(h, "c", "SELECT count(*) FROM hard_nul")), "2");
        EXPECT_FALSE(std::filesystem::exists(dir.path / "out"));
        exec_ok(h, "c", "DROP TABLE hard_nul");
    }
}

// ---- MySQL client defaults ------------------------------------------------------------------

MySqlPool pool_of(CommandHarness& h, const std::string& id) {
    std::shared_lock lk(h.state.connections_lock);
    return std::get<MySqlPool>(h.state.active_connections.at(id)->connection.db_connection);
}

TEST(MySqlClient, AServerCannotReadALocalFile) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("my", server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS")).ok());
    exec_ok(h, "my", "DROP TABLE IF EXISTS hard_infile");
    exec_ok(h, "my", "CREATE TABLE hard_infile (line TEXT)");
    TempDir dir;
    auto secret = dir.path / "secret.txt";
    std::ofstream(secret) << "private\n";
    // Sent as plain text, past the prepared-statement check of run_query, exactly as a server
    // would ask for a file in answer to any statement.
    auto lease = run_sync(mysql_acquire(pool_of(h, "my")));
    ASSERT_TRUE(lease.ok()) << lease.error();
    auto loaded = mysql_query_all(lease->get(), "LOAD DATA LOCAL INFILE '" + secret.string() + "' INTO TABLE hard_infile");
    EXPECT_FALSE(loaded.ok());
    lease = fail("released");
    EXPECT_EQ(first_cell(run_query(h, "my", "SELECT count(*) FROM hard_infile")), "0");
    exec_ok(h, "my", "DROP TABLE hard_infile");
}

TEST(MySqlClient, LocalhostReachesTheServerOnTheGivenPort) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT_NOTLS");
    CommandHarness h;
    auto config = server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS");
    config.host = "localhost";
    auto opened = h.open("my", config);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(first_cell(run_query(h, "my", "SELECT @@port")), port);
}

TEST(MySqlClient, SeveralResultsOfOneCallLeaveTheConnectionReady) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("my", server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS")).ok());
    exec_ok(h, "my", "DROP PROCEDURE IF EXISTS hard_two");
    exec_ok(h, "my", "CREATE PROCEDURE hard_two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
    for (bool paged : {true, false}) {
        SCOPED_TRACE(paged ? "run_query" : "run_query_all");
        auto r = paged ? run_query(h, "my", "CALL hard_two()") : run_query_all(h, "my", "CALL hard_two()");
        // The first result answers; the further ones are read and dropped.
        EXPECT_EQ(first_cell(r), "1");
        EXPECT_EQ(first_cell(run_query(h, "my", "SELECT 7")), "7");
    }
    exec_ok(h, "my", "DROP PROCEDURE hard_two");
}

TEST(MySqlClient, ASilentConnectionIsReplacedInsteadOfHangingTheCheck) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT_NOTLS");
    TcpProxy proxy(static_cast<std::uint16_t>(std::stoi(port)));
    auto config = server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS");
    config.port = proxy.port();
    CommandHarness h;
    ASSERT_TRUE(h.open("my", config).ok());
    EXPECT_EQ(first_cell(run_query(h, "my", "SELECT 1")), "1");
    // The pool's idle connection now leads nowhere: no answer, no close (a network change).
    proxy.freeze();
    // Its check gives up and a fresh connection serves the statement.
    EXPECT_EQ(first_cell(run_query(h, "my", "SELECT 2")), "2");
    EXPECT_EQ(first_cell(run_query(h, "my", "SELECT 3")), "3");
}

// ---- PostgreSQL client encoding -------------------------------------------------------------

TEST(PgEncoding, ALatin1DatabaseRoundTripsTextWhateverTheEnvironmentSays) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    CommandHarness admin;
    ASSERT_TRUE(admin.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    // Named after the test's own database, so that it is this test's alone.
    const std::string latin1 = env_or_empty("TESSIVA_PG_DB") + "_l1";
    exec_ok(admin, "pg", "DROP DATABASE IF EXISTS " + latin1);
    exec_ok(admin, "pg", "CREATE DATABASE " + latin1 + " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");

    const char* before = std::getenv("PGCLIENTENCODING");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const char* env : {"", "LATIN1", "SQL_ASCII"}) {
        SCOPED_TRACE(std::string("PGCLIENTENCODING=") + env);
        if (*env) ::setenv("PGCLIENTENCODING", env, 1);
        else ::unsetenv("PGCLIENTENCODING");
        CommandHarness h;
        auto config = server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
        config.database = latin1;
        auto opened = h.open("l1", config);
        ASSERT_TRUE(opened.ok()) << opened.error();
        exec_ok(h, "l1", "DROP TABLE IF EXISTS words");
        exec_ok(h, "l1", "CREATE TABLE words (id int PRIMARY KEY, w text)");
        exec_ok(h, "l1", "INSERT INTO words VALUES (1, 'Grüße')");
        EXPECT_EQ(first_cell(run_query(h, "l1", "SELECT w FROM words")), "\"Grüße\"");
        auto updated = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"l1", "public", "words", "id", 1, "w", "Straße"}));
        ASSERT_TRUE(updated.ok()) << updated.error();
        // Stored as the six characters it is, not as UTF-8 bytes taken for LATIN1 characters.
        EXPECT_EQ(first_cell(run_query(h, "l1", "SELECT w || ':' || length(w) FROM words")), "\"Straße:6\"");
    }
    if (saved) ::setenv("PGCLIENTENCODING", saved->c_str(), 1);
    else ::unsetenv("PGCLIENTENCODING");
    exec_ok(admin, "pg", "DROP DATABASE " + latin1);
}

// ---- Exports never destroy the previous file -------------------------------------------------

// Makes a directory unwritable for this process while alive: without write permission for an
// ordinary user, and as a read-only bind mount onto itself for root (which permissions do not stop).
struct ReadOnlyDir {
    std::filesystem::path dir;
    bool mounted = false, locked = false;
    explicit ReadOnlyDir(std::filesystem::path d) : dir(std::move(d)) {
        if (::geteuid() == 0) {
            mounted = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
            locked = mounted && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        } else {
            locked = ::chmod(dir.c_str(), 0555) == 0;
        }
    }
    ~ReadOnlyDir() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
        else ::chmod(dir.c_str(), 0755);
    }
};

TEST(AtomicExport, SinglePieceExportReplacesWholeOrNotAtAll) {
    TempDir dir;
    CommandHarness h;
    auto target = dir.path / "rows.csv";
    std::ofstream(target, std::ios::binary) << "old\n";
    ::chmod(target.c_str(), 0640);
    auto rows = Json::array({Json::array({1, "a"}), Json::array({2, nullptr})});
    auto written = run_sync(cmd_export_csv(h.ctx(), ExportCsvArgs{rows, {"id", "v"}, target.string()}));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(slurp(target), "id,v\n1,a\n2,\n");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"rows.csv"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the user's file keeps its permissions

    // A directory that cannot be written: the failure is reported and nothing changes.
    auto locked = dir.path / "locked";
    std::filesystem::create_directory(locked);
    std::ofstream(locked / "rows.csv", std::ios::binary) << "kept\n";
    Result<std::string> refused = fail("not run");
    {
        ReadOnlyDir guard(locked);
        ASSERT_TRUE(guard.locked) << "cannot make " << locked << " read-only";
        refused = run_sync(cmd_export_csv(h.ctx(), ExportCsvArgs{rows, {"id", "v"}, (locked / "rows.csv").string()}));
    }
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Failed to write file: ", 0), 0u) << refused.error();
    EXPECT_EQ(slurp(locked / "rows.csv"), "kept\n");
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"rows.csv"});
}

// ---- Cancel ---------------------------------------------------------------------------------

TEST(PgCancel, CancelStopsTheStatementItWasPressedForAndNoLaterOne) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    auto shared = h.state.find_connection("pg");
    ASSERT_TRUE(shared);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string token = "T" + std::to_string(round);
        auto running = runtime::asio::co_spawn(
            runtime::task_pool(), cmd_run_query(h.ctx(), RunQueryArgs{"pg", "SELECT pg_sleep(60)", {}, {}, token}),
            runtime::asio::use_future);
        // Cancel the moment the token appears: usually before the statement has reached the
        // server, where a single request would be ignored.
        while (!find_cancel_token(*shared, token)) std::this_thread::yield();
        auto c = cancel_query(h, "pg", token);
        ASSERT_TRUE(c.ok()) << c.error();
        EXPECT_EQ(*c, "true");
        auto r = running.get();
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("canceling statement due to user request"), std::string::npos) << r.error();
        // The next statement runs past the repeat pause untouched.
        EXPECT_EQ(first_cell(run_query(h, "pg", "SELECT pg_sleep(0.6)::text || 'done'", {}, {}, token + "-next")), "\"done\"");
    }
}

TEST(PgCancel, ARequestThatArrivesBeforeTheStatementIsSentAgain) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    auto shared = h.state.find_connection("pg");
    const auto& client = std::get<PostgresClient>(shared->connection.db_connection);
    // The token is taken, Cancel is pressed, and only then does the statement reach the server:
    // the server drops the first request (the session is idle), a repeat stops the statement.
    auto token = pg_cancel_token(client);
    ASSERT_TRUE(token.ok()) << token.error();
    pg_cancel_start(*token);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = pg_exec(client, "SELECT pg_sleep(20)", {}, std::chrono::steady_clock::now() + std::chrono::seconds(15));
    pg_cancel_finish(*token);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("canceling statement due to user request"), std::string::npos) << r.error();
}

// The cancel tasks of this process that are alive (each runs on a thread of its own, named so).
std::size_t cancel_thread_count() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == PG_CANCEL_THREAD_NAME) ++n;
    }
    return n;
}

TEST(PgCancel, CancelsThatCannotReachTheServerLeaveTheDatabaseWorkersFree) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    CommandHarness h;
    ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    {
        TcpProxy proxy(static_cast<std::uint16_t>(std::stoi(port)));
        auto through = server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
        through.port = proxy.port();
        ASSERT_TRUE(h.open("far", through).ok());
        auto far = h.state.find_connection("far");
        ASSERT_TRUE(far);
        const auto& client = std::get<PostgresClient>(far->connection.db_connection);
        // From now on a cancel request to that server hangs in connect or waits for an answer.
        proxy.stop_accepting();
        std::vector<PgCancelToken> tokens;
        // Cancel tasks that the second clicks added (a task may end meanwhile, never start by itself),
        // and how many first clicks were seen starting theirs.
        int added_by_second_clicks = 0;
        int first_clicks_running = 0;
        for (int i = 0; i < 150; ++i) {  // more than there are blocking workers
            auto t = pg_cancel_token(client);
            ASSERT_TRUE(t.ok()) << t.error();
            tokens.push_back(*t);
            const std::size_t before = cancel_thread_count();
            pg_cancel_start(*t);
            const std::size_t after_first = cancel_thread_count();
            if (after_first > before) ++first_clicks_running;
            pg_cancel_start(*t);  // a second click on the same statement adds nothing
            const std::size_t after_second = cancel_thread_count();
            if (after_second > after_first) added_by_second_clicks += static_cast<int>(after_second - after_first);
        }
        EXPECT_EQ(added_by_second_clicks, 0);
        // The requests hang at the relay, so the first clicks' tasks were there to be counted.
        EXPECT_GT(first_clicks_running, 100);
        // Database work on other connections still finds its workers.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(first_cell(run_query_all(h, "pg", "SELECT " + std::to_string(i))), std::to_string(i));
        // Closing the relay makes the waiting requests fail, which ends their tasks.
    }
}

}  // namespace
}  // namespace tessiva::test
