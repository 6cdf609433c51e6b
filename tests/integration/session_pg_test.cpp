// A PostgreSQL session answers each statement with its own rows, changes only what it names,
// bounds its waits on other sessions' locks and never holds a task thread: against the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/connections/locked_connection.hpp"
#include "platform/pg/pg_pipeline.hpp"
#include "platform/pg/pg_row_change.hpp"
#include "platform/pg/pg_statement.hpp"
#include "tests/integration/bounded_wait.hpp"
#include "tests/integration/query_test_support.hpp"
#include "tests/integration/tcp_proxy.hpp"

namespace tessiva::test {
namespace {

using namespace std::chrono_literals;

// A libpq session of the test's own (another user of the database), blocking calls.
struct OtherSession {
    // Owned by this struct: opened in the constructor and closed in the destructor, so the session
    // lasts as long as the fixture that holds it.
    PGconn* conn = nullptr;
    OtherSession() {
        // The settings come from the environment. client_encoding is fixed to UTF8 so that text
        // read here can be compared byte for byte with the UTF-8 literals in the tests, whatever
        // encoding the session under test has been put in.
        std::string info = "host=" + env_or_empty("TESSIVA_PG_HOST") + " port=" + env_or_empty("TESSIVA_PG_PORT_NOTLS") +
                           " dbname=" + env_or_empty("TESSIVA_PG_DB") + " user=" + env_or_empty("TESSIVA_PG_USER") +
                           " password=" + env_or_empty("TESSIVA_PG_PASSWORD") + " sslmode=disable client_encoding=UTF8";
        // Blocks until the connection is up or has failed. A failure does not throw and shows only
        // in ok(), so that has to be checked before the first exec().
        conn = PQconnectdb(info.c_str());
    }
    ~OtherSession() { PQfinish(conn); }
    bool ok() const { return PQstatus(conn) == CONNECTION_OK; }
    // The first cell of the answer ("NULL", "" without rows), or "ERROR: ...".
    std::string exec(const std::string& sql) {
        // Blocks the calling thread until the server answers, so a statement that waits for a lock
        // would stall the test itself.
        PGresult* r = PQexec(conn, sql.c_str());
        std::string out;
        // A statement without rows ends in PGRES_COMMAND_OK and leaves `out` empty, which is why
        // the tests compare setup statements, BEGIN and ROLLBACK with "".
        auto st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) out = "ERROR: " + std::string(PQresultErrorMessage(r));
        else if (PQntuples(r) > 0) out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
        // The cell text points into the result, so it is freed only after `out` has taken its own
        // copy.
        PQclear(r);
        return out;
    }
};

// Starts a command on the task runtime; the test waits for its answer with a bound.
std::future<Answer> start(runtime::awaitable<Answer> a) {
    // The command runs on the task pool while the test thread stays free to watch the clock. An
    // exception in the command is kept in the future and comes out at get().
    return runtime::asio::co_spawn(runtime::task_pool(), std::move(a), runtime::asio::use_future);
}

// Waits (bounded) for `cond`.
template <class F>
bool eventually(F cond, std::chrono::milliseconds bound) {
    // The steady clock keeps the bound right even if the system time is changed during the wait.
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts, and a zero bound still checks once.
    return cond();
}

// Boils an answer down to one comparable string, such as ["one"] [[1]]. An error becomes "error:
// ..." instead of going to the JSON parser, so a failed statement shows its message in the
// mismatch.
std::string columns_and_rows(const Answer& a) {
    if (!a) return "error: " + a.error();
    auto j = Json::parse(*a);
    return to_json_text(j.at("columns")) + " " + to_json_text(j.at("rows"));
}

// Sets two sessions against each other: `h` runs the commands under test on the connection named
// "pg", while `other` prepares the table, takes locks and checks the stored rows from outside.
// Each test gets a freshly made table with the same two rows.
class PgSessionTest : public ::testing::Test {
public:
    CommandHarness h;
    // Connects while the fixture is being constructed, which is before SetUp runs; SetUp then
    // checks whether it worked.
    OtherSession other;
    // True only once SetUp has got to its end. GoogleTest calls TearDown even when SetUp stopped
    // early, and this flag keeps it from sending SQL over a connection that may not exist.
    bool have_server = false;

    void SetUp() override {
        TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
        ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
        ASSERT_TRUE(other.ok()) << PQerrorMessage(other.conn);
        // Removes a table left behind by a run that ended before its TearDown; the CREATE below
        // would fail on it.
        ASSERT_EQ(other.exec("DROP TABLE IF EXISTS session_pg_t"), "");
        ASSERT_EQ(other.exec("CREATE TABLE session_pg_t (id text PRIMARY KEY, v integer, note text)"), "");
        // These rows are the baseline: several tests expect table_text() to return to exactly
        // "alice:1:a,bob:2:b".
        ASSERT_EQ(other.exec("INSERT INTO session_pg_t VALUES ('alice', 1, 'a'), ('bob', 2, 'b')"), "");
        have_server = true;
    }
    void TearDown() override {
        if (have_server) (void)other.exec("DROP TABLE IF EXISTS session_pg_t");
    }
    // Joins the rows in id order, so equal contents give equal text. It reads through the other
    // session and therefore sees committed changes only; an edit inside an open transaction on
    // "pg" does not show.
    std::string table_text() { return other.exec("SELECT string_agg(id || ':' || v || ':' || note, ',' ORDER BY id) FROM session_pg_t"); }
    // Hands out the session itself without going through lock_connection, so use it only while no
    // command is running on "pg". std::get throws if the connection is not a PostgreSQL one.
    PostgresClient client() { return std::get<PostgresClient>(h.state.find_connection("pg")->connection.db_connection); }

    // The three edit helpers wait for the command without a bound. A test in which an edit may
    // block should use start() and within() instead.
    Answer update(const Json& key, const std::string& column, const Json& value) {
        return run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"pg", "public", "session_pg_t", "id", key, column, value}));
    }
    Answer remove(const Json& key) {
        return run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"pg", "public", "session_pg_t", "id", key}));
    }
    Answer insert(const Json& values) {
        return run_sync(cmd_insert_row(h.ctx(), InsertRowArgs{"pg", "public", "session_pg_t", values}));
    }
};

// ---- a value with a NUL byte ------------------------------------------------------------------

TEST_F(PgSessionTest, AKeyOrValueHoldingANulIsRefusedAndNothingChanges) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal would end there. Cut at the NUL,
    // the key would read "alice", which is a real row, so a shortened key would edit or delete the
    // wrong thing instead of matching nothing.
    const std::string nul_key = "alice\0zzz"s, nul_value = "abc\0def"s;
    struct Case {
        const char* name;
        std::function<Answer(PgSessionTest&)> edit;
        const char* prefix;
    };
    const std::vector<Case> cases = {
        {"delete_row, key", [&](PgSessionTest& t) { return t.remove(nul_key); }, "Delete failed: "},
        {"update_row, key", [&](PgSessionTest& t) { return t.update(nul_key, "note", "x"); }, "Update failed: "},
        {"update_row, value", [&](PgSessionTest& t) { return t.update("alice", "note", nul_value); }, "Update failed: "},
        {"insert_row, value", [&](PgSessionTest& t) { return t.insert(Json{{"id", "carol"}, {"note", nul_value}}); },
         "Insert failed: "},
        {"insert_row, key", [&](PgSessionTest& t) { return t.insert(Json{{"id", nul_key}, {"note", "n"}}); },
         "Insert failed: "},
    };
    // Taken once before the loop: since each case has to leave the table alone, they can all be
    // compared with the same text.
    const std::string before = table_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.edit(*this);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string(c.prefix) + PG_NUL_REFUSED);
        EXPECT_EQ(table_text(), before);
    }
    // The session goes on as before.
    EXPECT_EQ(columns_and_rows(run_query_all(h, "pg", "SELECT 1 AS one")), "[\"one\"] [[1]]");
}

// ---- the text encoding ----------------------------------------------------------------------

TEST_F(PgSessionTest, AnEncodingChangedByAStatementDoesNotReachTheEdits) {
    // Five characters but seven bytes in UTF-8, as ü and ß take two each. Sent as they are to a
    // session set to LATIN1, the bytes would be stored as seven characters, so a wrong encoding
    // shows in the comparison.
    const std::string text = "Grüße";
    struct Case {
        const char* change;
        bool insert;
    };
    // The encoding is changed both by SET and by a function call inside a SELECT, which does not
    // look like a setting change. The false in set_config makes it last for the session, not just
    // the transaction. Each way is tried with an update and an insert.
    const std::vector<Case> cases = {
        {"SET client_encoding TO 'LATIN1'", false},
        {"SET client_encoding TO 'LATIN1'", true},
        {"SELECT set_config('client_encoding', 'WIN1252', false)", false},
        {"SELECT set_config('client_encoding', 'LATIN1', false)", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.change) + (c.insert ? " + insert_row" : " + update_row"));
        exec_ok(h, "pg", c.change);
        if (c.insert) {
            // The inserted rows stay until TearDown and id is the primary key, so each insert
            // needs an id of its own: enc1, then enc2.
            const std::string id = "enc" + std::to_string(++n);
            auto r = insert(Json{{"id", id}, {"v", 5}, {"note", text}});
            ASSERT_TRUE(r.ok()) << r.error();
            // Read through the other session, whose encoding is fixed, so this shows what was
            // really stored. Reading through "pg" alone could hide an error made the same way in
            // both directions.
            EXPECT_EQ(other.exec("SELECT note FROM session_pg_t WHERE id = '" + id + "'"), text);
        } else {
            auto r = update("bob", "note", text);
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(other.exec("SELECT note FROM session_pg_t WHERE id = 'bob'"), text);
        }
        // And what the session reads back is the same text.
        auto back = run_query_all(h, "pg", "SELECT note FROM session_pg_t WHERE note = '" + text + "'");
        ASSERT_TRUE(back.ok()) << back.error();
        // Earlier cases leave rows with the same note, so more than one may match; the first is
        // enough, as they all have to hold this text.
        EXPECT_EQ(Json::parse(*back).at("rows").at(0).at(0).get<std::string>(), text);
    }
}

// ---- the session's DateStyle ----------------------------------------------------------------

// Every statement goes through the one runner: in a session the user put in another DateStyle a
// statement reads its dates in the ISO style, paged or not, through a command or the runner
// itself (parameters and all), reads date input in the user's field order, and leaves the user's
// DateStyle as it was.
TEST_F(PgSessionTest, ARunInAnotherDateStyleAnswersIsoDatesAndLeavesTheUsersStyle) {
    const std::string dates = "SELECT DATE '2024-03-09' + g AS d, TIMESTAMP '2024-03-09 13:35:00.5' AS ts, "
                              "TIMESTAMPTZ '2024-03-09 13:35:00+05:30' AS tz FROM generate_series(0, 2) AS g";
    const std::string iso_paged = columns_and_rows(run_query(h, "pg", dates, 2));
    const std::string iso_all = columns_and_rows(run_query_all(h, "pg", dates));
    ASSERT_EQ(iso_paged.rfind("[\"d\",\"ts\",\"tz\"] [[\"2024-03-09\",", 0), 0u) << iso_paged;
    struct Case {
        const char* style;
        const char* shown;  // as the server reports it
        const char* input_read;  // '09/03/2024'::date in the style's field order
    };
    const std::vector<Case> cases = {
        {"SQL, DMY", "SQL, DMY", "2024-03-09"},
        {"German", "German, DMY", "2024-03-09"},
        {"Postgres, MDY", "Postgres, MDY", "2024-09-03"},
        {"ISO, YMD", "ISO, YMD", nullptr},  // already ISO: nothing to set or put back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        exec_ok(h, "pg", std::string("SET DateStyle = '") + c.style + "'");
        const PostgresClient pg = client();
        ASSERT_EQ(pg_parameter(pg, "DateStyle").value_or(""), c.shown);

        EXPECT_EQ(columns_and_rows(run_query(h, "pg", dates, 2)), iso_paged);
        EXPECT_EQ(pg_parameter(pg, "DateStyle").value_or(""), c.shown);
        EXPECT_EQ(columns_and_rows(run_query_all(h, "pg", dates)), iso_all);
        EXPECT_EQ(pg_parameter(pg, "DateStyle").value_or(""), c.shown);

        // The runner itself, unpaged (every row) and paged (the first row kept, the rest counted).
        for (std::size_t keep : {ALL_ROWS, std::size_t{1}}) {
            CollectedRows rows;
            StatementRun run{"SELECT $1::date AS d FROM generate_series(1, 3)", {Json("2024-03-09")}, keep, "", ""};
            auto ran = run_sync(pg_run(pg, std::move(run), collect_rows(rows)));
            ASSERT_TRUE(ran.ok()) << ran.error();
            EXPECT_EQ(ran->rows_read, 3u);
            ASSERT_EQ(rows.rows.size(), keep == ALL_ROWS ? 3u : 1u);
            EXPECT_EQ(std::get<std::string>(rows.rows.front().at(0)), "2024-03-09");
            EXPECT_EQ(pg_parameter(pg, "DateStyle").value_or(""), c.shown);
        }
        if (c.input_read) {
            auto read = run_sync(pg_collect(pg, "SELECT '09/03/2024'::date"));
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(std::get<std::string>(read->rows.at(0).at(0)), c.input_read);
        }
        EXPECT_EQ(pg_parameter(pg, "DateStyle").value_or(""), c.shown);
    }
    exec_ok(h, "pg", "RESET DateStyle");
}

// ---- a receiver that throws amid the answer -------------------------------------------------

TEST_F(PgSessionTest, AReceiverThatThrowsMidAnswerLeavesTheNextStatementsTheirOwnRows) {
    const std::string big = "SELECT repeat('x', 1000) AS x FROM generate_series(1, 5000)";
    // Each case runs `big` with a receiver that throws after `after` calls and answers the run's
    // failure.
    using Receive = std::function<Result<void>()>;
    struct Case {
        const char* name;
        int after;
        std::function<std::optional<PgRunError>(const PostgresClient&, const Receive&)> run;
    };
    auto async_run = [&](const PostgresClient& c, const Receive& receive, bool single_row) {
        auto run = std::make_shared<PgAsyncRun>();
        run->client = c;
        run->sql = big;
        run->single_row = single_row;
        run->on_result = [receive](auto&&...) { return receive(); };
        runtime::asio::co_spawn(runtime::task_pool(), pg_run_pipeline_async(run), runtime::asio::use_future).get();
        return run->error;
    };
    const std::vector<Case> cases = {
        // Streamed answers reach the receiver a row at a time: it throws on the fourth row.
        {"readiness-driven, streamed", 3, [&](const PostgresClient& c, const Receive& r) { return async_run(c, r, true); }},
        {"readiness-driven, collected", 0, [&](const PostgresClient& c, const Receive& r) { return async_run(c, r, false); }},
        {"blocking, streamed", 3,
         [&](const PostgresClient& c, const Receive& receive) {
             return pg_prepare_stream(c, big, [](const PGresult*) -> Result<void> { return {}; },
                                      [receive](auto&&...) { return receive(); });
         }},
        {"blocking, COPY out", 3,
         [&](const PostgresClient& c, const Receive& receive) {
             return pg_copy_out(c, "COPY (" + big + ") TO STDOUT", [receive](auto&&...) { return receive(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        bool threw = false;
        auto receive = [&]() -> Result<void> {
            if (++calls > c.after) {
                threw = true;
                throw std::bad_alloc();
            }
            return {};
        };
        std::optional<PgRunError> failure;
        {
            auto held = run_sync(lock_connection(h.state, "pg"));
            ASSERT_TRUE(held.ok()) << held.error();
            failure = c.run(std::get<PostgresClient>(held->db()), receive);
        }
        // The scenario happened: the receiver threw mid-answer, after exactly the calls it let by,
        // and the run answered that as the receiver's failure.
        EXPECT_TRUE(threw) << "the receiver was called " << calls << " times and never threw";
        EXPECT_EQ(calls, c.after + 1);
        ASSERT_TRUE(failure.has_value()) << "the run ended without a failure";
        EXPECT_EQ(failure->step, PgRunStep::receiver);
        EXPECT_EQ(failure->text, std::bad_alloc().what());
        EXPECT_EQ(columns_and_rows(run_query_all(h, "pg", "SELECT 1 AS one")), "[\"one\"] [[1]]");
        EXPECT_EQ(columns_and_rows(run_query_all(h, "pg", "SELECT 2 AS two")), "[\"two\"] [[2]]");
        EXPECT_EQ(columns_and_rows(run_query(h, "pg", "SELECT 3 AS three")), "[\"three\"] [[3]]");
    }
}

// ---- another session's lock -------------------------------------------------------------------

TEST_F(PgSessionTest, ARowLockedByAnotherSessionFailsTheEditWithinTheBound) {
    // FOR UPDATE stops other sessions from changing the row but not from reading it, which is
    // enough to block an update or a delete.
    const std::string row_lock = "SELECT id FROM session_pg_t WHERE id = 'alice' FOR UPDATE";
    struct Case {
        const char* name;
        std::string lock;
        std::function<runtime::awaitable<Answer>(PgSessionTest&)> command;
        std::string error;
    };
    // A count only reads, so a row lock would not hold it up; it takes ACCESS EXCLUSIVE, the one
    // table lock mode that conflicts with a plain SELECT.
    const std::vector<Case> cases = {
        {"update_row", row_lock,
         [](PgSessionTest& t) {
             return cmd_update_row(t.h.ctx(), UpdateRowArgs{"pg", "public", "session_pg_t", "id", "alice", "v", 9});
         },
         std::string("Update failed: ") + PG_ROW_LOCKED_TEXT},
        {"delete_row", row_lock,
         [](PgSessionTest& t) { return cmd_delete_row(t.h.ctx(), DeleteRowArgs{"pg", "public", "session_pg_t", "id", "alice"}); },
         std::string("Delete failed: ") + PG_ROW_LOCKED_TEXT},
        {"exact row count", "LOCK TABLE session_pg_t IN ACCESS EXCLUSIVE MODE",
         [](PgSessionTest& t) { return cmd_get_table_row_count(t.h.ctx(), RowCountArgs{"pg", "public", "session_pg_t", true}); },
         std::string("Failed to get exact row count: ") + PG_TABLE_LOCKED_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Locks last until the end of the transaction, so this one stays open across both commands
        // below.
        ASSERT_EQ(other.exec("BEGIN"), "");
        // rfind with position 0 only matches at the start of the text. The row lock answers
        // "alice" and the table lock "", so the test is for the absence of an error, not for one
        // fixed answer.
        ASSERT_EQ(other.exec(c.lock).rfind("ERROR", 0), std::string::npos);
        auto command = start(c.command(*this));
        // Well past the bound, far short of for ever.
        auto r = within(command, 30s, c.name, [&] { (void)other.exec("ROLLBACK"); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // The connection answers at once, while the other session still holds the lock.
        auto next = start(cmd_run_query(h.ctx(), RunQueryArgs{"pg", "SELECT 7 AS seven", {}, {}, "t-next"}));
        EXPECT_EQ(columns_and_rows(within(next, 5s, "the next statement")), "[\"seven\"] [[7]]");
        // Frees the lock and ends the transaction, so the next case can begin its own.
        ASSERT_EQ(other.exec("ROLLBACK"), "");
        EXPECT_EQ(table_text(), "alice:1:a,bob:2:b");
    }
}

// ---- the user's open transaction ------------------------------------------------------------

TEST_F(PgSessionTest, AnEditInsideTheUsersTransactionIsUndoneByTheUsersRollback) {
    struct Case {
        const char* name;
        std::function<Answer(PgSessionTest&)> edit;
    };
    const std::vector<Case> cases = {
        {"update_row", [](PgSessionTest& t) { return t.update("bob", "v", 20); }},
        {"delete_row", [](PgSessionTest& t) { return t.remove("bob"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_ok(h, "pg", "BEGIN");
        // An unusual value, so it cannot be mistaken for a default or for a limit set by the edit.
        // SET LOCAL ends with the transaction, so the value also shows whether the transaction is
        // still the same one.
        exec_ok(h, "pg", "SET LOCAL lock_timeout = '1234ms'");
        // A change of the user's own, on a different row from the one edited. Had the edit
        // committed the transaction, alice's 10 would survive the ROLLBACK.
        exec_ok(h, "pg", "UPDATE session_pg_t SET v = 10 WHERE id = 'alice'");
        auto r = c.edit(*this);
        ASSERT_TRUE(r.ok()) << r.error();
        // Still the user's transaction, with the user's own settings.
        auto wait = run_query_all(h, "pg", "SHOW lock_timeout");
        // In a transaction that had failed, SHOW would be refused, so success here also means the
        // edit left it usable.
        ASSERT_TRUE(wait.ok()) << wait.error();
        EXPECT_EQ(Json::parse(*wait).at("rows").at(0).at(0), "1234ms");
        exec_ok(h, "pg", "ROLLBACK");
        EXPECT_EQ(table_text(), "alice:1:a,bob:2:b");
    }
}

// ---- COPY on every task thread --------------------------------------------------------------

TEST_F(PgSessionTest, CopyOnAsManyConnectionsAsTaskThreadsLeavesOtherCommandsAnswering) {
    TempDir dir;
    ASSERT_TRUE(h.open("lite", sqlite_config(dir.path / "other.db")).ok());
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        ASSERT_TRUE(h.open("copy" + std::to_string(i), server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
    const std::string copy =
        "COPY (SELECT repeat('x', 9000) || pg_sleep(0.25)::text FROM generate_series(1, 40)) TO STDOUT";
    std::vector<std::future<Answer>> copies;
    for (unsigned i = 0; i < threads; ++i)
        copies.push_back(start(cmd_run_query(h.ctx(), RunQueryArgs{"copy" + std::to_string(i), copy, {}, {}, "c" + std::to_string(i)})));
    // Once every COPY is under way on the server at the same time, an unrelated command answers at once.
    EXPECT_TRUE(eventually(
        [&] {
            return other.exec("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'COPY (SELECT repeat%'") ==
                   std::to_string(threads);
        },
        10s))
        << "the " << threads << " COPYs were never all running at once";
    // Again and again while any COPY is still under way: each answers at once.
    auto copies_running = [&] {
        for (auto& f : copies)
            if (f.wait_for(0s) != std::future_status::ready) return true;
        return false;
    };
    int n = 0;
    do {
        auto lite = start(cmd_run_query(h.ctx(), RunQueryArgs{"lite", "SELECT 1 AS one", {}, {}, "lite" + std::to_string(++n)}));
        const std::string answer = columns_and_rows(within(lite, 1000ms, "the SQLite command"));
        EXPECT_EQ(answer, "[\"one\"] [[1]]");
        if (answer != "[\"one\"] [[1]]") break;
    } while (copies_running());
    for (auto& f : copies) {
        auto r = within(f, 30s, "a COPY");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("Query failed: ") + PG_COPY_REFUSED);
    }
    // Each session is idle again.
    for (unsigned i = 0; i < threads; ++i)
        EXPECT_EQ(columns_and_rows(run_query(h, "copy" + std::to_string(i), "SELECT 1 AS one")), "[\"one\"] [[1]]");
}

// ---- a cancel request that arrives late -------------------------------------------------------

TEST_F(PgSessionTest, ACancelThatArrivesLateNeverCancelsTheNextStatement) {
    TcpProxy relay(static_cast<std::uint16_t>(std::stoi(env_or_empty("TESSIVA_PG_PORT_NOTLS"))));
    auto through = server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS");
    through.port = relay.port();
    ASSERT_TRUE(h.open("far", through).ok());
    auto shared = h.state.find_connection("far");
    // From now on cancel requests reach the server only when released.
    relay.hold();
    auto first = start(cmd_run_query(h.ctx(), RunQueryArgs{"far", "SELECT pg_sleep(0.5)::text || 'first' AS first", {}, {}, "t1"}));
    ASSERT_TRUE(eventually([&] { return find_cancel_token(*shared, "t1").has_value(); }, 5s));
    auto c = cancel_query(h, "far", "t1");
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_EQ(*c, "true");
    ASSERT_TRUE(eventually([&] { return relay.held_count() > 0; }, 5s));
    // The request is still on its way when the statement ends by itself.
    EXPECT_EQ(columns_and_rows(within(first, 10s, "the first statement")), "[\"first\"] [[\"first\"]]");
    auto next = start(cmd_run_query(h.ctx(), RunQueryArgs{"far", "SELECT pg_sleep(1)::text || 'next' AS next", {}, {}, "t2"}));
    // While the request is on its way the session holds the next statement back (landing amid it,
    // the request would stop it): it has not reached the server and has not answered.
    EXPECT_FALSE(eventually(
        [&] {
            return other.exec("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                              "'%pg_sleep(1)::text || ''next''%' AND pid <> pg_backend_pid()") != "0";
        },
        500ms))
        << "the next statement ran while a cancel request was still on its way";
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
    EXPECT_GT(relay.held_count(), 0);
    relay.release();
    EXPECT_EQ(columns_and_rows(within(next, 20s, "the next statement")), "[\"next\"] [[\"next\"]]");
}

// A run under a deadline: one still running at the deadline closes the session rather than leave
// its results pending (the run fails, and so does every later statement there); one that ended
// in time leaves the session as it was, also after the deadline has passed.
TEST(PgRunUntil, ARunStillGoingAtItsDeadlineClosesTheSessionAndNoOtherDoes) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    struct Case {
        const char* sql;
        bool ends_in_time;
    };
    for (const Case& c : std::vector<Case>{{"SELECT pg_sleep(30)::text", false}, {"SELECT 'in time'", true}}) {
        SCOPED_TRACE(c.sql);
        CommandHarness h;
        ASSERT_TRUE(h.open("pg", server_config(DbType::postgres, "TESSIVA_PG_PORT_NOTLS")).ok());
        auto pg = std::get<PostgresClient>(h.state.find_connection("pg")->connection.db_connection);
        CollectedRows rows;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        auto ran = run_sync(pg_run_until(pg, StatementRun{c.sql, {}, ALL_ROWS, "", ""}, collect_rows(rows), deadline));
        EXPECT_EQ(ran.ok(), c.ends_in_time) << (ran.ok() ? "" : ran.error());
        std::this_thread::sleep_until(deadline + std::chrono::milliseconds(200));
        auto next = run_sync(pg_collect(pg, "SELECT 'next'"));
        if (c.ends_in_time) {
            ASSERT_TRUE(next.ok()) << next.error();
            EXPECT_EQ(std::get<std::string>(next->rows.at(0).at(0)), "next");
        } else {
            ASSERT_FALSE(next.ok());
            EXPECT_EQ(next.error(), PG_BROKEN_TEXT);
        }
    }
}

}  // namespace
}  // namespace tessiva::test
