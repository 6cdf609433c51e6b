/*
 * Opens real PostgreSQL, MySQL and SQLite connections and checks what comes back: versions, TLS
 * state, error texts, timings, logs and progress events. The lower-level tests build a
 * ConnectionConfig from environment variables, pass it to connect_db through the blocking
 * run_sync, and query the resulting client or pool. The command tests go through a CommandRig,
 * which holds the application state and records emitted events, so each step's events and logs can
 * be compared with an expected list. Tests that contact the servers begin with REQUIRE_SERVERS,
 * because the config builders parse port variables that have to be set. Several tests rest on
 * elapsed time, so their sleeps and bounds are tied to one another.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/connections/connect_db.hpp"
#include "core/connections/locked_connection.hpp"
#include "core/connections/connect_progress.hpp"
#include "platform/mysql/mysql_c.hpp"
#include "platform/pg/pg_c.hpp"
#include "core/connections/store.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/net_support.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/test_env.hpp"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using test::closed_port;
using test::SilentListener;
using clock_type = std::chrono::steady_clock;

using test::run_sync;

// Uses the steady clock, so an adjustment of the system time during a test cannot upset the timing
// bounds.
double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// Only the port depends on port_var; host, database and login are shared, so both PostgreSQL
// servers must accept the same ones. std::stoi throws on an empty string, which is why
// REQUIRE_SERVERS comes first in a test. ssl_mode keeps its default unless the caller sets it.
ConnectionConfig pg_config(const std::string& port_var = "TESSIVA_PG_PORT") {
    ConnectionConfig c;
    c.db_type = DbType::postgres;
    c.host = test::env_or_empty("TESSIVA_PG_HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(test::env_or_empty(port_var.c_str())));
    c.database = test::env_or_empty("TESSIVA_PG_DB");
    c.user = test::env_or_empty("TESSIVA_PG_USER");
    c.password = test::env_or_empty("TESSIVA_PG_PASSWORD");
    return c;
}

// The MySQL counterpart of pg_config, with the same conditions: a set port variable, and one host
// and login that fit both servers.
ConnectionConfig my_config(const std::string& port_var = "TESSIVA_MY_PORT") {
    ConnectionConfig c;
    c.db_type = DbType::mysql;
    c.host = test::env_or_empty("TESSIVA_MY_HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(test::env_or_empty(port_var.c_str())));
    c.database = test::env_or_empty("TESSIVA_MY_DB");
    c.user = test::env_or_empty("TESSIVA_MY_USER");
    c.password = test::env_or_empty("TESSIVA_MY_PASSWORD");
    return c;
}

// Goes at the top of a test body, since it also introduces names such as pg_port_, which a test
// may read later. It expands to several statements and leaves the last semicolon to the caller, so
// it cannot stand as the body of an unbraced if.
#define REQUIRE_SERVERS()                                   \
    TESSIVA_REQUIRE_ENV(pg_port_, "TESSIVA_PG_PORT");       \
    TESSIVA_REQUIRE_ENV(pg_port2_, "TESSIVA_PG_PORT_NOTLS"); \
    TESSIVA_REQUIRE_ENV(my_port_, "TESSIVA_MY_PORT");       \
    TESSIVA_REQUIRE_ENV(my_port2_, "TESSIVA_MY_PORT_NOTLS")

// Gives the first cell of the first row as text. Failures come back as "ERROR: ..." instead of
// being raised, so a mismatch in an EXPECT_EQ prints the server's message. The cell is copied into
// a string because the result that holds it ends with this call.
std::string pg_scalar(const PostgresClient& c, const std::string& sql) {
    auto r = pg_exec(c, sql);
    if (!r) return "ERROR: " + r.error();
    auto v = pg_cell(r->get(), 0, 0);
    return v ? std::string(*v) : "NULL";
}

// Takes the last column of the first row, so a SHOW STATUS row of name and value yields the value,
// while a one-column SELECT yields its only column. The lease lasts for this one statement, so do
// not count on session state carrying over to the next call; hold a lease yourself for that.
std::string my_scalar(const MySqlPool& pool, const std::string& sql) {
    auto lease = run_sync(mysql_acquire(pool));
    if (!lease) return "ERROR: " + lease.error();
    auto r = mysql_query_all(lease->get(), sql);
    if (!r) return "ERROR: " + r.error();
    if (r->rows.empty() || r->rows[0].empty()) return "NO ROW";
    auto& v = r->rows[0].back();
    return v ? *v : "NULL";
}

struct OpenCase {
    std::string label;
    ConnectionConfig config;
};

TEST(ConnectDb, PostgresOpensWithBothTlsChoices) {
    REQUIRE_SERVERS();
    for (SslMode m : {SslMode::disable, SslMode::require}) {
        ConnectionConfig c = pg_config();
        c.ssl_mode = m;
        auto r = run_sync(connect_db(c));
        ASSERT_TRUE(r.ok()) << r.error();
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The same idiom is used for the error prefixes further down.
        EXPECT_EQ(r->connection.server_version.rfind("PostgreSQL 15", 0), 0u) << r->connection.server_version;
        const auto& client = std::get<PostgresClient>(r->connection.db_connection);
        // Asks the server about this very session, so the check shows whether the traffic is
        // really encrypted and not merely which mode was requested.
        EXPECT_EQ(pg_scalar(client, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                  m == SslMode::require ? "true" : "false");
    }
}

TEST(ConnectDb, MysqlOpensWithBothTlsChoicesAndCountsFoundRows) {
    REQUIRE_SERVERS();
    for (SslMode m : {SslMode::disable, SslMode::require}) {
        ConnectionConfig c = my_config();
        c.ssl_mode = m;
        auto r = run_sync(connect_db(c));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_NE(r->connection.server_version.find("MariaDB"), std::string::npos) << r->connection.server_version;
        const auto& pool = std::get<MySqlPool>(r->connection.db_connection);
        // The server reports an empty Ssl_cipher for a session without TLS, and the name of the
        // cipher otherwise.
        std::string cipher = my_scalar(pool, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        if (m == SslMode::require) EXPECT_FALSE(cipher.empty()) << "session not encrypted";
        else EXPECT_EQ(cipher, "");
        EXPECT_EQ(my_scalar(pool, "SELECT @@character_set_client"), "utf8mb4");
    }
    // The second half needs one session throughout, since a temporary table is visible only to the
    // session that made it. Hence a single lease is held to the end instead of calling my_scalar.
    auto r = run_sync(connect_db(my_config()));
    ASSERT_TRUE(r.ok()) << r.error();
    auto lease = run_sync(mysql_acquire(std::get<MySqlPool>(r->connection.db_connection)));
    ASSERT_TRUE(lease.ok());
    MYSQL* c = lease->get();
    ASSERT_TRUE(mysql_query_all(c, "CREATE TEMPORARY TABLE conn_found_rows (id INT PRIMARY KEY, v INT)").ok());
    ASSERT_TRUE(mysql_query_all(c, "INSERT INTO conn_found_rows VALUES (1, 5)").ok());
    // The row already holds v = 5, so nothing changes. By default the server would count 0 changed
    // rows; a count of 1 shows that the connection was opened to report matched rows.
    auto same = mysql_query_all(c, "UPDATE conn_found_rows SET v = 5 WHERE id = 1");
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->affected_rows, 1u);  // matched, though unchanged
    // Repeats the check on the path with bound parameters. Both values are passed as JSON strings,
    // "7" for v and "1" for id, although the columns are integers. This update does change the
    // row, from 5 to 7.
    StatementRun update;
    update.sql = "UPDATE conn_found_rows SET v = ? WHERE id = ?";
    update.params = {Json("7"), Json("1")};
    // An UPDATE returns no rows, so both callbacks discard what they get and report success.
    RowSink ignore{[](std::vector<std::string>) -> Result<void> { return {}; },
                   [](std::vector<Cell>&) -> Result<void> { return {}; }};
    MySqlRunDetail detail;
    detail.describe = false;
    auto bound = mysql_run_on(c, update, ignore, detail);
    ASSERT_TRUE(bound.ok()) << bound.error();
    EXPECT_EQ(bound->affected, 1u);
}

TEST(ConnectDb, SqliteCreatesMissingFileAndTurnsOnPragmas) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("tessiva-conn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "new.db";
    // Clears a leftover from an earlier run with the same process id; otherwise the exists check
    // below could pass without connect_db having created anything.
    std::filesystem::remove(path);
    ConnectionConfig c;
    c.db_type = DbType::sqlite;
    c.database = path.string();
    auto r = run_sync(connect_db(c));
    ASSERT_TRUE(r.ok()) << r.error();
    // The exact version is written out here and again in the connect command test, so the two have
    // to be changed together.
    EXPECT_EQ(r->connection.server_version, "3.52.0");
    EXPECT_TRUE(std::filesystem::exists(path));
    auto lease = run_sync(sqlite_acquire(std::get<SqlitePool>(r->connection.db_connection)));
    ASSERT_TRUE(lease.ok());
    // SQLite keeps both settings per connection, not in the database file, and they are normally
    // off. They are therefore read through a lease from the pool under test; a separately opened
    // handle would say nothing about it.
    for (const char* pragma : {"PRAGMA foreign_keys", "PRAGMA recursive_triggers"}) {
        auto st = sqlite_prepare(lease->get(), pragma);
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(*sqlite_step(lease->get(), st->get()));
        EXPECT_EQ(sqlite3_column_int(st->get(), 0), 1) << pragma;
    }
    std::filesystem::remove_all(dir);
}

TEST(ConnectDb, FailuresCarryTheirEngineTexts) {
    REQUIRE_SERVERS();
    // One expected failure. With exact set, expected_prefix is the whole message; without it, only
    // the beginning is fixed, because the rest comes from the system or a library and may vary.
    struct Case {
        std::string label;
        ConnectionConfig config;
        std::string expected_prefix;
        bool exact = false;
        std::optional<ErrorKind> kind = std::nullopt;  // where the kind is part of what is checked
    };
    std::vector<Case> cases;
    {
        auto c = pg_config();
        c.password = "wrong";
        // A rejected login passes the server's own sentence through without the "Connection
        // failed: " prefix, so the whole text can be compared.
        cases.push_back({"pg wrong password", c, "password authentication failed for user \"" + c.user + "\"", true,
                         ErrorKind::server});
    }
    {
        auto c = pg_config();
        c.database = "no_such_database_here";
        cases.push_back({"pg unknown database", c, "database \"no_such_database_here\" does not exist", true});
    }
    {
        auto c = pg_config("TESSIVA_PG_PORT_NOTLS");
        c.ssl_mode = SslMode::require;
        // The server answers but does not offer TLS, so the kind is server. The refused port below
        // has the same prefix but kind connection_lost, and only the kind tells the two apart.
        cases.push_back({"pg require without server TLS", c, "Connection failed: ", false, ErrorKind::server});
    }
    {
        auto c = pg_config();
        c.port = closed_port();
        cases.push_back({"pg refused", c, "Connection failed: ", false, ErrorKind::connection_lost});
    }
    {
        auto c = pg_config();
        // Three spaces, not an empty string: the host is present but blank, and opening must still
        // fail quickly.
        c.host = "   ";
        cases.push_back({"pg blank host", c, "Connection failed: "});
    }
    {
        auto c = my_config();
        c.password = "wrong";
        cases.push_back({"mysql wrong password", c, "MySQL connection failed: Access denied for user", false, ErrorKind::server});
    }
    {
        auto c = my_config("TESSIVA_MY_PORT_NOTLS");
        c.ssl_mode = SslMode::require;
        cases.push_back({"mysql require without server TLS", c, "MySQL connection failed: ", false, ErrorKind::server});
    }
    {
        auto c = my_config();
        c.port = closed_port();
        cases.push_back({"mysql refused", c, "MySQL connection failed: ", false, ErrorKind::connection_lost});
    }
    {
        ConnectionConfig c;
        c.db_type = DbType::sqlite;
        c.database = "/nonexistent-dir-for-tessiva/x.db";
        cases.push_back({"sqlite missing directory", c, "SQLite connection failed: "});
    }
    for (const auto& k : cases) {
        auto t0 = clock_type::now();
        auto r = run_sync(connect_db(k.config));
        // Stops the whole test if a case opens after all, since the checks below read an error
        // that would not exist.
        ASSERT_FALSE(r.ok()) << k.label;
        if (k.exact) EXPECT_EQ(r.error(), k.expected_prefix) << k.label;
        else EXPECT_EQ(r.error().rfind(k.expected_prefix, 0), 0u) << k.label << ": " << r.error();
        // For a prefix case the message must be longer than the prefix: "Connection failed: " has
        // 19 characters, so at least 20 are needed and some detail must follow. For an exact case
        // the 1 is subtracted, so equal length is enough.
        EXPECT_GT(r.error().size(), k.expected_prefix.size() - (k.exact ? 1 : 0)) << k.label;
        if (k.kind) {
            // Compares names instead of enum values so that a failed check prints something
            // readable.
            EXPECT_STREQ(test::kind_name(r.error_kind()), test::kind_name(*k.kind)) << k.label << ": " << r.error();
        }
        // Three seconds is far below the connect timeout of about ten, so a case that fails only
        // by running into the timeout is caught here.
        EXPECT_LT(seconds_since(t0), 3.0) << k.label << " should fail at once";
    }
}

// The three opens run side by side against one listener that accepts connections but sends
// nothing, so the test takes about ten seconds and not thirty. All times are measured from the
// same t0.
TEST(ConnectDb, SilentServerTimesOutAfterTenSeconds) {
    REQUIRE_SERVERS();
    SilentListener listener;
    auto pg_dis = pg_config();
    pg_dis.port = listener.port;
    auto pg_req = pg_dis;
    pg_req.ssl_mode = SslMode::require;
    auto my = my_config();
    my.port = listener.port;
    auto t0 = clock_type::now();
    auto timed = [t0](ConnectionConfig c) {
        // The explicit launch policy matters: with the default one the work could be put off until
        // get(), and the three clients would not all reach the listener in time. The config is
        // copied into the thread, so the caller's object need not outlive it.
        return std::async(std::launch::async, [c, t0] {
            auto r = run_sync(connect_db(c));
            std::string kind = r.ok() ? "" : test::kind_name(r.error_kind());
            return std::make_tuple(r.ok() ? std::string("OK") : r.error(), seconds_since(t0), kind);
        });
    };
    auto a = timed(pg_dis), b = timed(pg_req), m = timed(my);
    // Once all three have reached the server (which says nothing), the runtime stays responsive.
    std::vector<int> accepted;
    // Polling in steps of 100 ms keeps accept from blocking, so the loop ends after five seconds
    // even if a client does not arrive. The accepted sockets stay open until the end of the test;
    // closing one early would give its client a lost connection instead of a timeout.
    for (auto until = clock_type::now() + 5s; accepted.size() < 3 && clock_type::now() < until;) {
        pollfd p{listener.fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) accepted.push_back(::accept(listener.fd, nullptr, nullptr));
    }
    // Leaving the test here still takes time, because the destructor of a future from std::async
    // waits for its thread, and so for the pending open.
    ASSERT_EQ(accepted.size(), 3u);
    auto t1 = clock_type::now();
    // A sleep of 1 ms has to finish within half a second while three opens are pending. If those
    // opens occupied the runtime's threads, this small coroutine would have to wait for them.
    run_sync([]() -> runtime::awaitable<int> {
        co_await runtime::sleep_for(1ms);
        co_return 0;
    }());
    EXPECT_LT(seconds_since(t1), 0.5);
    auto [ea, ta, ka] = a.get();
    auto [eb, tb, kb] = b.get();
    auto [em, tm, km] = m.get();
    for (const auto& kind : {ka, kb, km}) EXPECT_EQ(kind, "timeout");
    // pg_dis does not set ssl_mode, so this also fixes which text the default mode produces.
    EXPECT_EQ(ea, PG_TIMEOUT_TEXT_DISABLE);
    EXPECT_EQ(eb, PG_TIMEOUT_TEXT_REQUIRE);
    EXPECT_EQ(em.rfind("MySQL connection failed: ", 0), 0u) << em;
    for (double t : {ta, tb, tm}) {
        // The window allows for a slightly early timer below ten seconds, and for thread start and
        // cleanup above it.
        EXPECT_GT(t, 9.5);
        EXPECT_LT(t, 12.5);
    }
    for (int fd : accepted) ::close(fd);
}

TEST(ConnectDb, TwoOpensAreIndependentSessions) {
    REQUIRE_SERVERS();
    auto a = run_sync(connect_db(pg_config()));
    auto b = run_sync(connect_db(pg_config()));
    ASSERT_TRUE(a.ok() && b.ok());
    const auto& ca = std::get<PostgresClient>(a->connection.db_connection);
    const auto& cb = std::get<PostgresClient>(b->connection.db_connection);
    // Both sessions are still open when compared, so the server cannot have reused an id;
    // different ids therefore mean different sessions.
    EXPECT_NE(pg_scalar(ca, "SELECT pg_backend_pid()"), pg_scalar(cb, "SELECT pg_backend_pid()"));
    auto ma = run_sync(connect_db(my_config()));
    auto mb = run_sync(connect_db(my_config()));
    ASSERT_TRUE(ma.ok() && mb.ok());
    EXPECT_NE(my_scalar(std::get<MySqlPool>(ma->connection.db_connection), "SELECT CONNECTION_ID()"),
              my_scalar(std::get<MySqlPool>(mb->connection.db_connection), "SELECT CONNECTION_ID()"));
}

// Captures what the process writes to standard error while alive.
struct StderrCapture {
    // A duplicate of the original descriptor 2, kept so that finish can put it back.
    int saved = -1;
    std::string path;
    StderrCapture() {
        // The name depends only on the process id, so two captures alive at once in one process
        // would write to the same file.
        path = (std::filesystem::temp_directory_path() / ("tessiva-stderr-" + std::to_string(::getpid()))).string();
        // Pushes out text buffered earlier while descriptor 2 still leads to the original target;
        // otherwise it would end up in the capture.
        std::fflush(stderr);
        saved = ::dup(2);
        FILE* f = std::fopen(path.c_str(), "w");
        ::dup2(::fileno(f), 2);
        // Descriptor 2 now refers to the open file on its own, so closing f does not end the
        // capture. Since the redirection is made at descriptor level, it catches output from C and
        // C++ streams alike.
        std::fclose(f);
    }
    // What has been written so far, the capture going on.
    std::string so_far() const {
        std::fflush(stderr);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Standard error is put back only here, not in a destructor, so a capture has to end with this
    // call. Call it once: it closes the saved descriptor and deletes the file.
    std::string finish() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::filesystem::remove(path);
        return ss.str();
    }
};

// One session ends another on the server side, and the capture shows how often the client reports
// the loss. The victim stays in scope to the end, so the report comes from the broken session and
// not from its release.
TEST(ConnectDb, ServerEndingTheSessionIsLoggedOnce) {
    REQUIRE_SERVERS();
    auto victim = run_sync(connect_db(pg_config()));
    auto killer = run_sync(connect_db(pg_config()));
    ASSERT_TRUE(victim.ok() && killer.ok());
    std::string pid = pg_scalar(std::get<PostgresClient>(victim->connection.db_connection), "SELECT pg_backend_pid()");
    StderrCapture cap;
    pg_scalar(std::get<PostgresClient>(killer->connection.db_connection), "SELECT pg_terminate_backend(" + pid + ")");
    const std::string line = "postgres_client_lib::db] Connection error: ";
    // Counts occurrences by searching again one character past each hit; at the end find returns
    // npos and the loop stops.
    auto count = [&line](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    // The watcher notices within its interval of 500 ms; the wait for it is bounded.
    for (auto until = clock_type::now() + 10s; count(cap.so_far()) == 0 && clock_type::now() < until;)
        std::this_thread::sleep_for(20ms);
    // A watcher that went on would log again within its next two intervals.
    std::this_thread::sleep_for(1200ms);
    std::string err = cap.finish();
    EXPECT_EQ(count(err), 1u) << err;
    // Later statements fail with the client's text; the process lives on.
    auto after = pg_exec(std::get<PostgresClient>(victim->connection.db_connection), "SELECT 1");
    EXPECT_FALSE(after.ok());
}

// The capture starts before the connection is opened, and the inner scope releases it. The sleep
// of 1200 ms then covers two watcher intervals of 500 ms, enough for a watcher still running to
// report an error.
TEST(ConnectDb, ReleasedSessionEndsItsWatcherQuietly) {
    REQUIRE_SERVERS();
    StderrCapture cap;
    {
        auto r = run_sync(connect_db(pg_config()));
        ASSERT_TRUE(r.ok());
    }
    std::this_thread::sleep_for(1200ms);
    std::string err = cap.finish();
    EXPECT_EQ(err.find("Connection error"), std::string::npos) << err;
}

// Stands in for the running application. Commands get their context from ctx(), and tests then
// read logs and connections from state and emitted events from events.
struct CommandRig {
    AppState state;
    AppHandle app;
    // Guards events, since a command may emit from a thread other than the test's. It also makes
    // the rig impossible to copy or move, which the emit callback needs, as it holds this.
    std::mutex m;
    std::vector<std::string> events;
    CommandRig() {
        // The path is the same for all rigs in a process, so a test that stores connections has to
        // clear the directory itself.
        app.data_dir = std::filesystem::temp_directory_path() / ("tessiva-conn-data-" + std::to_string(::getpid()));
        app.emit = [this](const std::string& name, std::string payload) {
            std::lock_guard lk(m);
            events.push_back(name + " " + payload);
        };
    }
    CommandContext ctx() { return CommandContext{state, app}; }
};

Json json_of(const Answer& a) { return Json::parse(a.value()); }

TEST(TestConnectionCommand, ValidatesThenOpensAndCloses) {
    REQUIRE_SERVERS();
    CommandRig rig;
    struct Case {
        std::string label;
        Json payload;
        std::string error;  // empty = success expected
    };
    // The valid payload from which the other cases are derived. It carries an id too, which this
    // command is expected to accept without registering anything under it.
    Json good = {{"name", "t"}, {"db_type", "postgres"}, {"host", test::env_or_empty("TESSIVA_PG_HOST")},
                 {"port", std::stoi(pg_port_)}, {"database", test::env_or_empty("TESSIVA_PG_DB")},
                 {"user", test::env_or_empty("TESSIVA_PG_USER")}, {"password", test::env_or_empty("TESSIVA_PG_PASSWORD")},
                 {"ssl_mode", "require"}, {"id", "ignored"}};
    // Works on a copy, so the changes of one case do not leak into the next.
    auto with = [&](std::initializer_list<std::pair<std::string, Json>> changes) {
        Json j = good;
        for (auto& [k, v] : changes) j[k] = v;
        return j;
    };
    // The first case leaves both host and database empty and expects the host message, which fixes
    // the order of the checks. The SQLite case has an empty host as well, yet complains only about
    // the path, so no host is asked of SQLite.
    std::vector<Case> cases = {
        {"postgres empty host and database", with({{"host", ""}, {"database", ""}}), "Host is required"},
        {"postgres empty database", with({{"database", ""}}), "Database is required"},
        {"mysql empty host", with({{"db_type", "mysql"}, {"host", ""}}), "Host is required"},
        {"sqlite empty path", with({{"db_type", "sqlite"}, {"host", ""}, {"database", ""}}), "Database file path is required"},
        {"postgres ok", good, ""},
        {"postgres wrong password", with({{"password", "nope"}}), "password authentication failed for user \"" + test::env_or_empty("TESSIVA_PG_USER") + "\""},
    };
    for (const auto& c : cases) {
        // Gives every case a fresh log, so that entries 0 and 1 below belong to it.
        rig.state.clear_logs();
        auto p = decode_connection_payload(c.payload);
        ASSERT_TRUE(p.ok()) << p.error();
        auto a = run_sync(cmd_test_connection(rig.ctx(), TestConnectionArgs{*p}));
        // A failed connection is still a successful command: the failure is carried in the JSON
        // with ok set to false.
        ASSERT_TRUE(a.ok()) << c.label;
        Json j = json_of(a);
        auto logs = rig.state.get_logs();
        ASSERT_FALSE(logs.empty());
        EXPECT_NE(logs[0].find("Testing connection to " + p->host + ":" + std::to_string(p->port) + "/" + p->database),
                  std::string::npos)
            << c.label;
        if (c.error.empty()) {
            EXPECT_EQ(j["ok"], true) << c.label << ": " << a.value();
            EXPECT_TRUE(j["server_version"].is_string());
            EXPECT_TRUE(j["error"].is_null());
            ASSERT_EQ(logs.size(), 2u);
            EXPECT_NE(logs[1].find("Connection test successful: PostgreSQL"), std::string::npos);
        } else {
            // Compares the raw text, which also fixes the order of the keys and the explicit null;
            // parsing would hide both.
            EXPECT_EQ(a.value(), R"({"ok":false,"server_version":null,"error":)" + Json(c.error).dump() + "}") << c.label;
            // Validation errors are recognised by the word "required". They stop the command
            // before it tries to connect, so only the "Testing" line is logged; a real attempt
            // adds a second line with its outcome.
            bool validation = c.error.find("required") != std::string::npos;
            EXPECT_EQ(logs.size(), validation ? 1u : 2u) << c.label;
            if (!validation) {
                EXPECT_NE(logs[1].find("Connection test failed: " + c.error), std::string::npos);
            }
        }
    }
    // Testing a connection must leave no trace: nothing is registered as active and no progress is
    // sent.
    EXPECT_TRUE(rig.state.active_connections.empty());
    EXPECT_TRUE(rig.events.empty());
}

// Disconnecting is tolerant of ids that are not open, and writes the same two log lines as a real
// disconnect. No server is needed.
TEST(DisconnectCommand, UnknownIdStillAnswersTrue) {
    CommandRig rig;
    auto a = run_sync(cmd_disconnect(rig.ctx(), ConnectionIdArgs{"nope"}));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), "true");
    auto logs = rig.state.get_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].find("] Disconnecting: nope"), std::string::npos);
    EXPECT_NE(logs[1].find("] Disconnected successfully"), std::string::npos);
}

// Returns the events since the previous call and empties the list under the lock, so each step of
// a test sees only its own.
std::vector<std::string> take_events(CommandRig& rig) {
    std::lock_guard lk(rig.m);
    return std::exchange(rig.events, {});
}

// Builds the line as the rig records it: event name, a space, then the payload. The percentage is
// narrowed to eight bits, so pass 0 to 100.
std::string progress(const std::string& phase, const std::string& message, int percent) {
    return "connection-progress " + connection_progress_text(phase, message, static_cast<std::uint8_t>(percent));
}

// Runs one sequence of connects against a single rig. The order matters, because later steps rely
// on connections left open by earlier ones and the log is compared as a whole near the end.
TEST(ConnectCommand, EventsLogsAndRegistry) {
    REQUIRE_SERVERS();
    TESSIVA_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");
    CommandRig rig;
    std::filesystem::remove_all(rig.app.data_dir);
    auto good = pg_config();
    good.id = "conn-good";
    good.name = "good";
    auto bad = good;
    bad.id = "conn-bad";
    bad.password = "wrong";
    ConnectionConfig lite;
    lite.id = "conn-lite";
    lite.db_type = DbType::sqlite;
    // TLS means nothing to SQLite, but the setting still selects the "tls" progress event checked
    // below.
    lite.ssl_mode = SslMode::require;
    lite.database = (rig.app.data_dir / "lite.db").string();
    for (const auto* c : {&good, &bad, &lite}) {
        auto saved = save_connection_to_store(rig.app, *c);
        ASSERT_TRUE(saved.ok()) << saved.error();
    }

    auto ok = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-good"}));
    ASSERT_TRUE(ok.ok()) << ok.error();
    Json j = json_of(ok);
    EXPECT_EQ(j["ok"], true);
    std::string version = j["server_version"];
    // Puts the reported version back into the expected text, so the whole answer is compared
    // without fixing the server's exact version.
    EXPECT_EQ(ok.value(), R"({"ok":true,"server_version":)" + Json(version).dump() + R"(,"error":null})");
    EXPECT_EQ(take_events(rig), (std::vector<std::string>{
                                    progress("init", "Loading connection config...", 10),
                                    progress("connecting", "Connecting to PostgreSQL...", 30),
                                    progress("auth", "Authentication successful", 70),
                                    progress("complete", "Connected!", 100)}));
    // Holds on to the connection, so it can be compared with and used after the later reconnects.
    auto first = rig.state.find_connection("conn-good");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->cancel_tokens.has_value());

    std::string expected_error = "password authentication failed for user \"" + good.user + "\"";
    auto failed = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-bad"}));
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.value(), R"({"ok":false,"server_version":null,"error":)" + Json(expected_error).dump() + "}");
    EXPECT_EQ(take_events(rig), (std::vector<std::string>{
                                    progress("init", "Loading connection config...", 10),
                                    progress("connecting", "Connecting to PostgreSQL...", 30),
                                    progress("error", "Connection failed: " + expected_error, 0)}));
    EXPECT_FALSE(rig.state.find_connection("conn-bad"));

    auto unknown = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-none"}));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Connection not found");
    // The init event goes out before the id is looked up, so even an unknown id produces it.
    // Unlike a failed login, this case is an error of the command itself and sends no error event.
    EXPECT_EQ(take_events(rig), (std::vector<std::string>{progress("init", "Loading connection config...", 10)}));

    auto sqlite = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-lite"}));
    ASSERT_TRUE(sqlite.ok());
    EXPECT_EQ(json_of(sqlite)["server_version"], "3.52.0");
    auto ev = take_events(rig);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[1], progress("tls", "Establishing TLS connection to SQLite...", 30));
    // SQLite runs inside the process and has no server to send a cancel request to, whereas the
    // PostgreSQL connection above has tokens.
    EXPECT_FALSE(rig.state.find_connection("conn-lite")->cancel_tokens.has_value());

    // A failed reconnect leaves the open connection in place; a successful one replaces it.
    auto broken = good;
    broken.password = "wrong";
    // Saving under the same id replaces the stored entry, so the next connect reads the wrong
    // password while the open session is unaffected.
    ASSERT_TRUE(save_connection_to_store(rig.app, broken).ok());
    auto again = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-good"}));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(json_of(again)["ok"], false);
    EXPECT_EQ(rig.state.find_connection("conn-good"), first);
    ASSERT_TRUE(save_connection_to_store(rig.app, good).ok());
    auto replaced = run_sync(cmd_connect(rig.ctx(), ConnectionIdArgs{"conn-good"}));
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(json_of(replaced)["ok"], true);
    // Comparing the pointers is meaningful because first still keeps the old object alive, so the
    // new one cannot have the same address.
    EXPECT_NE(rig.state.find_connection("conn-good"), first);
    // Two remain, conn-good and conn-lite: the replacement took over its key and the failed
    // connects added nothing.
    EXPECT_EQ(rig.state.active_connections.size(), 2u);
    // The older connection stays usable for whoever still holds it.
    EXPECT_EQ(pg_scalar(std::get<PostgresClient>(first->connection.db_connection), "SELECT 1"), "1");
    first.reset();

    auto logs = rig.state.get_logs();
    std::vector<std::string> messages;
    // Drops everything up to the first "] ", which leaves the message without its variable prefix.
    for (auto& l : logs) messages.push_back(l.substr(l.find("] ") + 2));
    // conn-none has only its opening line, because an unknown id is returned as an error and not
    // logged as a failed connection.
    std::vector<std::string> expected = {
        "Connecting to connection: conn-good", "Connected successfully: " + version,
        "Connecting to connection: conn-bad", "Connection failed: " + expected_error,
        "Connecting to connection: conn-none",
        "Connecting to connection: conn-lite", "Connected successfully: 3.52.0",
        "Connecting to connection: conn-good", "Connection failed: " + expected_error,
        "Connecting to connection: conn-good", "Connected successfully: " + version};
    EXPECT_EQ(messages, expected);

    take_events(rig);  // the reconnects' events
    auto d = run_sync(cmd_disconnect(rig.ctx(), ConnectionIdArgs{"conn-good"}));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(), "true");
    EXPECT_FALSE(rig.state.find_connection("conn-good"));
    EXPECT_TRUE(take_events(rig).empty());  // disconnect sends no progress
    std::filesystem::remove_all(rig.app.data_dir);
}

TEST(Concurrency, LongQueryBlocksNeitherOtherConnectionsNorLogs) {
    REQUIRE_SERVERS();
    CommandRig rig;
    for (const char* id : {"slow", "fast"}) {
        auto r = run_sync(connect_db(pg_config()));
        ASSERT_TRUE(r.ok());
        // Places the connections straight into the registry, so the test needs neither the store
        // nor the connect command.
        rig.state.active_connections[id] = make_shared_connection(std::move(r->connection));
    }
    AppState& st = rig.state;
    auto slow = std::async(std::launch::async, [&st] {
        // The state is passed as a parameter because parameters belong to the coroutine itself,
        // while captures live in the lambda object and would be lost with it.
        return run_sync([](AppState& st) -> runtime::awaitable<std::string> {
            // held lives until the coroutine returns, so the lock on "slow" covers the whole
            // query.
            auto held = co_await lock_connection(st, "slow");
            if (!held) co_return held.error();
            PostgresClient c = std::get<PostgresClient>(held->db());
            // pg_exec blocks until the server answers, so it is handed to offload instead of being
            // run directly in the coroutine. The job has its own copy of the client.
            auto job = [c] { return pg_exec(c, "SELECT pg_sleep(5)"); };
            auto r = co_await runtime::offload(job);
            co_return r.ok() ? std::string("done") : r.error();
        }(st));
    });
    // A head start, so the slow query holds its lock before the measurements begin.
    std::this_thread::sleep_for(300ms);
    auto t0 = clock_type::now();
    std::string fast = run_sync([](AppState& st) -> runtime::awaitable<std::string> {
        auto held = co_await lock_connection(st, "fast");
        if (!held) co_return held.error();
        PostgresClient c = std::get<PostgresClient>(held->db());
        auto job = [c] { return pg_exec(c, "SELECT 42"); };
        auto r = co_await runtime::offload(job);
        co_return r.ok() ? std::string(*pg_cell(r->get(), 0, 0)) : r.error();
    }(st));
    double fast_s = seconds_since(t0);
    auto t1 = clock_type::now();
    auto logs = st.get_logs();
    double logs_s = seconds_since(t1);
    EXPECT_EQ(fast, "42");
    EXPECT_LT(fast_s, 1.0);
    EXPECT_LT(logs_s, 0.05);
    // A second user of the slow connection waits for it.
    auto t2 = clock_type::now();
    std::string second = run_sync([](AppState& st) -> runtime::awaitable<std::string> {
        auto held = co_await lock_connection(st, "slow");
        co_return held ? std::string("locked") : held.error();
    }(st));
    EXPECT_EQ(second, "locked");
    // The query takes 5 s. About 0.3 s went by in the head start and at most 1 s in the fast
    // query, so more than 3.6 s of waiting should remain; 3 s leaves some slack.
    EXPECT_GT(seconds_since(t2), 3.0);
    EXPECT_EQ(slow.get(), "done");
    // An id that is not registered is answered with an error, as there is no connection whose lock
    // could be awaited.
    auto missing = run_sync(lock_connection(st, "absent"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Not connected");
}

}  // namespace
}  // namespace tessiva
