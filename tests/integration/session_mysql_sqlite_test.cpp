// MariaDB and SQLite sessions under what a user can do to them: values holding a NUL, the user's
// own transaction and table locks, a changed character set, a row another session holds, a
// connection that dies mid-edit, a sink that gives up mid-answer, several statements in one
// export, and databases that live only as long as their one connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/with_session.hpp"
#include "core/query/query_exec.hpp"
#include "core/query/row_sink_adapter.hpp"
#include "platform/sqlite/sqlite_statement.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "tests/integration/bounded_wait.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using test::run_sync;

struct Engine {
    const char* name;
    DbType db;
};

// A harness with one connection "c" on the engine (MariaDB or a SQLite file), and the schema as
// the page sends it.
struct Session {
    test::CommandHarness h;
    test::TempDir dir;
    std::string schema;
    DbType db = DbType::sqlite;

    // Opens the connection; false when the server is not there (the caller skips or fails).
    bool open(DbType engine) {
        db = engine;
        if (engine == DbType::mysql) {
            if (test::env_or_empty("TESSIVA_MY_PORT").empty()) return false;
            schema = test::env_or_empty("TESSIVA_MY_DB");
            return h.open("c", test::server_config(engine)).ok();
        }
        schema = "main";
        return h.open("c", test::sqlite_config(dir.path / "session.db")).ok();
    }
    // Runs `sql` through the query command; its answer.
    Answer query(const std::string& sql) { return test::run_query_all(h, "c", sql); }
    // The first cell of the answer as text ("null" for NULL, "" for no row), or "ERROR: ...".
    std::string scalar(const std::string& sql) {
        auto r = query(sql);
        if (!r) return "ERROR: " + r.error();
        auto j = Json::parse(r.value());
        if (j.at("rows").empty()) return "";
        const Json& v = j.at("rows")[0][0];
        return v.is_string() ? v.get<std::string>() : to_json_text(v);
    }
    Answer update(const std::string& table, Json key, const std::string& column, Json value) {
        return run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", schema, table, "id", std::move(key), column, std::move(value)}));
    }
    Answer remove(const std::string& table, Json key) {
        return run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"c", schema, table, "id", std::move(key)}));
    }
    Answer insert(const std::string& table, Json values) {
        return run_sync(cmd_insert_row(h.ctx(), InsertRowArgs{"c", schema, table, std::move(values)}));
    }
    DbConnection& connection() { return h.state.find_connection("c")->connection.db_connection; }
};

#define OPEN_OR_SKIP(session, engine)                                                              \
    if (!(session).open(engine)) {                                                                 \
        if (::tessiva::test::in_ci()) FAIL() << "cannot open " << static_cast<int>(engine);        \
        GTEST_SKIP() << "test servers not running";                                               \
    }

std::string hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class BothEngines : public ::testing::TestWithParam<Engine> {};

// MariaDB and SQLite take bound values with their lengths: a NUL inside a value or a key is data.
TEST_P(BothEngines, ValuesAndKeysHoldingANulAreKeptWhole) {
    Session s;
    OPEN_OR_SKIP(s, GetParam().db);
    const char* text = s.db == DbType::mysql ? "VARBINARY(64)" : "BLOB";
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS nul_t").ok());
    ASSERT_TRUE(s.query(std::string("CREATE TABLE nul_t (id ") + text + " NOT NULL PRIMARY KEY, v " + text + ")").ok());
    ASSERT_TRUE(s.query("INSERT INTO nul_t VALUES ('alice', 'a'), ('bob', 'b')").ok());
    const std::string with_nul("abc\0def", 7);
    const std::string key_with_nul("alice\0zzz", 9);
    struct Case {
        std::string label;
        std::function<Answer()> edit;
        bool ok;
        std::string check_sql, expected;
    };
    std::vector<Case> cases = {
        {"update value", [&] { return s.update("nul_t", "bob", "v", with_nul); }, true,
         "SELECT HEX(v) FROM nul_t WHERE id = 'bob'", hex(with_nul)},
        {"insert value", [&] { return s.insert("nul_t", Json{{"id", "carol"}, {"v", with_nul}}); }, true,
         "SELECT HEX(v) FROM nul_t WHERE id = 'carol'", hex(with_nul)},
        {"update by key", [&] { return s.update("nul_t", key_with_nul, "v", "changed"); }, false,
         "SELECT HEX(v) FROM nul_t WHERE id = 'alice'", "61"},
        {"delete by key", [&] { return s.remove("nul_t", key_with_nul); }, false,
         "SELECT COUNT(*) FROM nul_t WHERE id = 'alice'", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = c.edit();
        EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
        EXPECT_EQ(s.scalar(c.check_sql), c.expected);
    }
    (void)s.query("DROP TABLE nul_t");
}

// A sink that gives up mid-answer (an exception while rows are still coming) leaves no answer
// behind for the statements after it.
struct ThrowingSink {
    int rows = 0;
    Result<void> columns(const std::vector<std::string>&) { return {}; }
    void begin_row(std::size_t) {
        if (++rows == 2) throw std::runtime_error("sink gave up");
    }
    void cell(Cell&&) {}
    Result<void> end_row() { return {}; }
};

TEST_P(BothEngines, ASinkThatThrowsMidAnswerLeavesTheNextStatementsTheirOwnRows) {
    Session s;
    OPEN_OR_SKIP(s, GetParam().db);
    std::string statement;
    if (s.db == DbType::mysql) {
        ASSERT_TRUE(s.query("DROP PROCEDURE IF EXISTS two_answers").ok());
        ASSERT_TRUE(s.query("CREATE PROCEDURE two_answers() BEGIN SELECT seq AS first FROM seq_1_to_1000; "
                            "SELECT 'second' AS second; END")
                        .ok());
        statement = "CALL two_answers()";
    } else {
        statement = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) SELECT x FROM n";
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DbConnection& db = s.connection();
        bool thrown = false;
        try {
            ThrowingSink sink;
            StatementRun run{statement, {}, ALL_ROWS, "", ""};
            if (s.db == DbType::mysql) (void)run_sync(mysql_run(std::get<MySqlPool>(db), std::move(run), rows_into(sink)));
            else (void)run_sync(sqlite_run(std::get<SqlitePool>(db), std::move(run), rows_into(sink)));
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "sink gave up";
        }
        EXPECT_TRUE(thrown);
        auto one = s.query("SELECT 1 AS one");
        ASSERT_TRUE(one.ok()) << one.error();
        EXPECT_EQ(one.value(), R"({"columns":["one"],"rows":[[1]],"has_more":false})");
        auto two = s.query("SELECT 2 AS two");
        ASSERT_TRUE(two.ok()) << two.error();
        EXPECT_EQ(two.value(), R"({"columns":["two"],"rows":[[2]],"has_more":false})");
    }
    if (s.db == DbType::mysql) (void)s.query("DROP PROCEDURE two_answers");
}

// Runs `edit` on another thread and waits for it within a bound well above the edit's own lock
// wait: an edit that waits for ever fails the test, `unblock` releases what it waits on.
Answer bounded(std::function<Answer()> edit, const std::function<void()>& unblock) {
    auto f = std::async(std::launch::async, std::move(edit));
    return test::within(f, 45s, "the edit", unblock);
}

const char* kLockedText = "The row is locked by another session (waited ";

// Another session holds the row: the edit gives up within its bound with a clear error, and the
// connection answers at once after.
TEST_P(BothEngines, AnEditOfARowAnotherSessionHoldsFailsWithinItsBound) {
    Session s;
    OPEN_OR_SKIP(s, GetParam().db);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS held_t").ok());
    const std::string engine = s.db == DbType::mysql ? " ENGINE=InnoDB" : "";
    ASSERT_TRUE(s.query("CREATE TABLE held_t (id INT PRIMARY KEY, v INT)" + engine).ok());
    ASSERT_TRUE(s.query("INSERT INTO held_t VALUES (1, 0), (2, 0)").ok());

    Session other;
    sqlite3* holder = nullptr;
    if (s.db == DbType::mysql) {
        ASSERT_TRUE(other.open(DbType::mysql));
        ASSERT_TRUE(other.query("START TRANSACTION").ok());
        ASSERT_TRUE(other.query("SELECT * FROM held_t WHERE id = 1 FOR UPDATE").ok());
    } else {
        ASSERT_EQ(sqlite3_open((s.dir.path / "session.db").c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::string before = s.db == DbType::mysql ? s.scalar("SELECT @@innodb_lock_wait_timeout") : "";
    for (bool del : {false, true}) {
        SCOPED_TRACE(del ? "delete_row" : "update_row");
        auto r = bounded([&] { return del ? s.remove("held_t", 1) : s.update("held_t", 1, "v", 5); },
                         [&] {
                             if (holder) (void)sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                             else (void)other.query("ROLLBACK");
                         });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(std::string(del ? "Delete failed: " : "Update failed: ") + kLockedText, 0), 0u) << r.error();
        EXPECT_EQ(r.error_kind(), ErrorKind::timeout);
        EXPECT_EQ(s.scalar("SELECT 1"), "1");
    }
    if (s.db == DbType::mysql) {
        // The session's own lock wait is given back.
        EXPECT_EQ(s.scalar("SELECT @@innodb_lock_wait_timeout"), before);
        ASSERT_TRUE(other.query("ROLLBACK").ok());
    } else {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    ASSERT_TRUE(s.update("held_t", 1, "v", 5).ok());
    EXPECT_EQ(s.scalar("SELECT v FROM held_t WHERE id = 1"), "5");
    (void)s.query("DROP TABLE held_t");
}

// The export runs one statement, as the query does: text that holds several is refused whole.
TEST_P(BothEngines, AnExportOfSeveralStatementsIsRefusedAndRunsNothing) {
    Session s;
    OPEN_OR_SKIP(s, GetParam().db);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS export_many_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE export_many_t (id INT)").ok());
    ASSERT_TRUE(s.query("INSERT INTO export_many_t VALUES (1), (2)").ok());
    const auto file = s.dir.path / "many.csv";
    const std::string sql = "SELECT * FROM export_many_t); DELETE FROM export_many_t; SELECT (1";
    auto r = run_sync(cmd_export_csv_chunked(s.h.ctx(), ExportCsvChunkedArgs{"c", sql, file.string(), true, std::nullopt,
                                                                            std::nullopt, std::nullopt}));
    ASSERT_FALSE(r.ok()) << r.value();
    if (s.db == DbType::sqlite) {
        EXPECT_EQ(r.error(), "Query describe failed: only one statement can run at a time");
    } else {
        // MariaDB's parser stops at the text that closes the export's own wrapping early.
        EXPECT_TRUE(r.error().starts_with("Query describe failed: You have an error in your SQL syntax")) << r.error();
        EXPECT_NE(r.error().find("near '; DELETE FROM export_many_t; SELECT (1"), std::string::npos) << r.error();
    }
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM export_many_t"), "2");
    EXPECT_FALSE(std::filesystem::exists(file));
    (void)s.query("DROP TABLE export_many_t");
}

INSTANTIATE_TEST_SUITE_P(Engines, BothEngines,
                         ::testing::Values(Engine{"mysql", DbType::mysql}, Engine{"sqlite", DbType::sqlite}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's transaction and table locks on MariaDB belong to the user: an edit neither commits
// nor releases them. Where the edit would have to (a table without rollback needs LOCK TABLES;
// any edit would release the user's LOCK TABLES), it is refused and says why.
TEST(MariaDbSessionState, EditsNeverCommitOrReleaseWhatTheUserHolds) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    enum class State { idle, transaction, table_lock };
    struct Case {
        State state;
        const char* engine;
        bool del;
        std::string refused;  // "" = the edit goes through
    };
    const std::string locks = "This session holds table locks (LOCK TABLES); run UNLOCK TABLES first, then edit the row";
    const std::string no_rollback =
        "This table cannot roll back (MyISAM, Aria) and the session has an open transaction; run COMMIT or ROLLBACK "
        "first, then edit the row";
    const std::vector<Case> cases = {
        {State::idle, "InnoDB", false, ""},          {State::idle, "InnoDB", true, ""},
        {State::idle, "MyISAM", false, ""},          {State::idle, "MyISAM", true, ""},
        {State::transaction, "InnoDB", false, ""},   {State::transaction, "InnoDB", true, ""},
        {State::transaction, "MyISAM", false, no_rollback}, {State::transaction, "MyISAM", true, no_rollback},
        {State::transaction, "Aria", false, no_rollback},
        {State::table_lock, "InnoDB", false, locks}, {State::table_lock, "InnoDB", true, locks},
        {State::table_lock, "MyISAM", false, locks}, {State::table_lock, "MyISAM", true, locks},
    };
    for (const auto& c : cases) {
        const char* state = c.state == State::idle ? "idle" : c.state == State::transaction ? "transaction" : "LOCK TABLES";
        SCOPED_TRACE(std::string(state) + " " + c.engine + (c.del ? " delete_row" : " update_row"));
        ASSERT_TRUE(s.query("DROP TABLE IF EXISTS acc_tx, acc_target").ok());
        ASSERT_TRUE(s.query("CREATE TABLE acc_tx (id INT PRIMARY KEY, v INT) ENGINE=InnoDB").ok());
        ASSERT_TRUE(s.query(std::string("CREATE TABLE acc_target (id INT PRIMARY KEY, v INT) ENGINE=") + c.engine).ok());
        ASSERT_TRUE(s.query("INSERT INTO acc_tx VALUES (1, 0)").ok());
        ASSERT_TRUE(s.query("INSERT INTO acc_target VALUES (1, 0), (2, 0)").ok());
        if (c.state == State::transaction) {
            ASSERT_TRUE(s.query("START TRANSACTION").ok());
            ASSERT_TRUE(s.query("UPDATE acc_tx SET v = 1 WHERE id = 1").ok());
        } else if (c.state == State::table_lock) {
            ASSERT_TRUE(s.query("LOCK TABLES acc_target WRITE, acc_tx WRITE").ok());
        }
        auto r = c.del ? s.remove("acc_target", 2) : s.update("acc_target", 2, "v", 7);
        if (c.refused.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), std::string(c.del ? "Delete failed: " : "Update failed: ") + c.refused);
        }
        if (c.state == State::transaction) {
            // Still the user's transaction: their ROLLBACK undoes their own work.
            ASSERT_TRUE(s.query("ROLLBACK").ok());
            EXPECT_EQ(s.scalar("SELECT v FROM acc_tx WHERE id = 1"), "0");
        } else if (c.state == State::table_lock) {
            // Still the user's locks: a table they did not lock stays out of reach until UNLOCK.
            EXPECT_NE(s.scalar("SELECT COUNT(*) FROM seq_1_to_1").find("was not locked"),
                      std::string::npos);
            ASSERT_TRUE(s.query("UNLOCK TABLES").ok());
        }
        const bool edited = c.refused.empty() && !(c.state == State::transaction && std::string(c.engine) == "InnoDB");
        if (c.del) EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM acc_target WHERE id = 2"), edited ? "0" : "1");
        else EXPECT_EQ(s.scalar("SELECT v FROM acc_target WHERE id = 2"), edited ? "7" : "0");
    }
    (void)s.query("DROP TABLE acc_tx, acc_target");
}

// Text travels as UTF-8 whatever a statement of the user's set the session's character set to.
TEST(MariaDbEncoding, AnEditStoresTheTextSentAfterTheCharacterSetChanged) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS enc_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE enc_t (id INT PRIMARY KEY, v VARCHAR(40)) CHARACTER SET utf8mb4").ok());
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße"
    struct Case {
        const char* label;
        std::vector<std::string> setup;
        bool insert;
    };
    const std::vector<Case> cases = {
        {"SET NAMES, update", {"SET NAMES latin1"}, false},
        {"SET NAMES, insert", {"SET NAMES latin1"}, true},
        {"character_set_client, update", {"SET character_set_client = latin1"}, false},
        {"untracked SET NAMES, update", {"SET session_track_system_variables = ''", "SET NAMES latin1"}, false},
        {"untracked SET NAMES, insert", {"SET session_track_system_variables = ''", "SET NAMES latin1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(s.query("DELETE FROM enc_t").ok());
        ASSERT_TRUE(s.query("INSERT INTO enc_t VALUES (1, 'x')").ok());
        for (const auto& sql : c.setup) ASSERT_TRUE(s.query(sql).ok()) << sql;
        auto r = c.insert ? s.insert("enc_t", Json{{"id", 2}, {"v", text}}) : s.update("enc_t", 1, "v", text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(s.scalar(std::string("SELECT HEX(v) FROM enc_t WHERE id = ") + (c.insert ? "2" : "1")), hex(text));
        EXPECT_EQ(s.scalar("SELECT @@character_set_client"), "utf8mb4");
        (void)s.query("SET session_track_system_variables = DEFAULT");
    }
    (void)s.query("DROP TABLE enc_t");
}

// A MyISAM table another session holds a table lock on: the edit's LOCK TABLES waits its bound.
TEST(MariaDbLockWaits, ATableAnotherSessionLockedFailsWithinTheBound) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS held_myisam_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE held_myisam_t (id INT PRIMARY KEY, v INT) ENGINE=MyISAM").ok());
    ASSERT_TRUE(s.query("INSERT INTO held_myisam_t VALUES (1, 0)").ok());
    Session other;
    ASSERT_TRUE(other.open(DbType::mysql));
    ASSERT_TRUE(other.query("LOCK TABLES held_myisam_t READ").ok());
    const std::string before = s.scalar("SELECT @@lock_wait_timeout");
    auto r = bounded([&] { return s.update("held_myisam_t", 1, "v", 5); }, [&] { (void)other.query("UNLOCK TABLES"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(std::string("Update failed: ") + kLockedText, 0), 0u) << r.error();
    EXPECT_EQ(s.scalar("SELECT 1"), "1");
    EXPECT_EQ(s.scalar("SELECT @@lock_wait_timeout"), before);
    ASSERT_TRUE(other.query("UNLOCK TABLES").ok());
    ASSERT_TRUE(s.update("held_myisam_t", 1, "v", 5).ok());
    (void)s.query("DROP TABLE held_myisam_t");
}

// Polls until `sql` answers "1" on `s` (a bounded wait for another session's state).
bool wait_for_one(Session& s, const std::string& sql) {
    for (int i = 0; i < 400; ++i) {
        if (s.scalar(sql) == "1") return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// The connection dies while an edit waits: the failure is a lost connection, so that connection
// is closed, and the next command runs on a fresh one.
TEST(MariaDbLostConnection, AnEditWhoseConnectionDiesMarksItBroken) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS lost_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE lost_t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB").ok());
    ASSERT_TRUE(s.query("INSERT INTO lost_t VALUES (1, 0)").ok());
    struct Case {
        const char* label;
        std::function<Answer()> edit;
        const char* waits_on;  // the start of the statement that waits
    };
    const std::vector<Case> cases = {
        {"update_row", [&] { return s.update("lost_t", 1, "v", 5); }, "UPDATE"},
        {"delete_row", [&] { return s.remove("lost_t", 1); }, "DELETE"},
        {"insert_row", [&] { return s.insert("lost_t", Json{{"id", 200}, {"v", 1}}); }, "INSERT"},
    };
    Session other;
    ASSERT_TRUE(other.open(DbType::mysql));
    Session killer;
    ASSERT_TRUE(killer.open(DbType::mysql));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(other.query("START TRANSACTION").ok());
        // Row 1 and the gap above the last row (where the insert goes).
        ASSERT_TRUE(other.query("SELECT * FROM lost_t WHERE id >= 1 FOR UPDATE").ok());
        const std::string id = s.scalar("SELECT CONNECTION_ID()");
        ASSERT_FALSE(id.empty());
        auto f = std::async(std::launch::async, c.edit);
        EXPECT_TRUE(wait_for_one(killer, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                                             " AND INFO LIKE '" + c.waits_on + "%'"));
        ASSERT_TRUE(killer.query("KILL CONNECTION " + id).ok());
        ASSERT_EQ(f.wait_for(45s), std::future_status::ready);
        auto r = f.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error_kind(), ErrorKind::connection_lost) << r.error();
        ASSERT_TRUE(other.query("ROLLBACK").ok());
        const std::string fresh = s.scalar("SELECT CONNECTION_ID()");
        EXPECT_FALSE(fresh.starts_with("ERROR")) << fresh;
        EXPECT_NE(fresh, id);
    }
    (void)s.query("DROP TABLE lost_t");
}

// An edit's failure keeps the kind it had where it happened, though a ROLLBACK ran after it.
TEST(MariaDbErrorKinds, AnEditRefusedByTheServerIsAServerError) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS kind_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE kind_t (id INT PRIMARY KEY, v INT UNIQUE) ENGINE=InnoDB").ok());
    ASSERT_TRUE(s.query("INSERT INTO kind_t VALUES (1, 1), (2, 2)").ok());
    auto r = s.update("kind_t", 2, "v", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Update failed: Duplicate entry")) << r.error();
    EXPECT_EQ(r.error_kind(), ErrorKind::server);
    EXPECT_EQ(s.scalar("SELECT v FROM kind_t WHERE id = 2"), "2");
    (void)s.query("DROP TABLE kind_t");
}

// Each cell as its alternative's index and its JSON text, so a cell of another kind shows.
std::vector<std::string> kinds_and_values(const std::vector<Cell>& row) {
    std::vector<std::string> out;
    for (const Cell& c : row) {
        std::string shown = std::to_string(c.index()) + ":";
        append_cell_json(shown, c);
        out.push_back(std::move(shown));
    }
    return out;
}

// Every kind of JSON value goes through the one binding with its exact value: the largest
// unsigned and the smallest signed 64-bit integers, a double needing all 17 digits, text holding
// a NUL, a boolean, NULL and an object (as its JSON text); read back by the prepared path (the
// same values bound again) and by the query's text path.
TEST(MariaDbBinding, EveryJsonKindRoundTripsExactly) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP TABLE IF EXISTS bind_t").ok());
    ASSERT_TRUE(s.query("CREATE TABLE bind_t (u BIGINT UNSIGNED, i BIGINT, d DOUBLE, t VARCHAR(20), b TINYINT, "
                        "n INT, j TEXT) ENGINE=InnoDB")
                    .ok());
    const std::vector<Json> values = {Json(std::numeric_limits<std::uint64_t>::max()),
                                      Json(std::numeric_limits<std::int64_t>::min()),
                                      Json(0.30000000000000004),
                                      Json(std::string("a\0b", 3)),
                                      Json(true),
                                      Json(nullptr),
                                      Json{{"k", 1}}};
    MySqlPool pool = std::get<MySqlPool>(s.connection());
    StatementRun insert;
    insert.sql = "INSERT INTO bind_t VALUES (?, ?, ?, ?, ?, ?, ?)";
    insert.params = values;
    CollectedRows none;
    auto inserted = run_sync(mysql_run(pool, std::move(insert), collect_rows(none)));
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    EXPECT_EQ(inserted->affected, 1u);

    const std::vector<Cell> expected = {Cell{std::numeric_limits<std::uint64_t>::max()},
                                        Cell{std::numeric_limits<std::int64_t>::min()},
                                        Cell{0.30000000000000004},
                                        Cell{std::string("a\0b", 3)},
                                        Cell{std::int64_t{1}},
                                        Cell{},
                                        Cell{std::string(R"({"k":1})")}};
    StatementRun select;
    select.sql = "SELECT u, i, d, t, b, n, j FROM bind_t WHERE u = ? AND i = ? AND d = ? AND t = ? AND b = ? "
                 "AND n <=> ? AND j = ?";
    select.params = values;
    CollectedRows rows;
    auto selected = run_sync(mysql_run(pool, std::move(select), collect_rows(rows)));
    ASSERT_TRUE(selected.ok()) << selected.error();
    EXPECT_EQ(rows.columns, (std::vector<std::string>{"u", "i", "d", "t", "b", "n", "j"}));
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(kinds_and_values(rows.rows[0]), kinds_and_values(expected));

    auto text = s.query("SELECT u, i, d, HEX(t), b, n, j FROM bind_t");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), R"x({"columns":["u","i","d","HEX(t)","b","n","j"],"rows":[[18446744073709551615,)x"
                            R"(-9223372036854775808,0.30000000000000004,"610062",1,null,"{\"k\":1}"]],"has_more":false})");
    (void)s.query("DROP TABLE bind_t");
}

// A sink that gives up mid-answer of a CALL: the rest of that answer and the procedure's further
// results are read away, so the same connection, kept, answers the next statements at once.
TEST(MariaDbRunner, ASinkThatFailsMidAnswerLeavesTheSessionIdle) {
    Session s;
    OPEN_OR_SKIP(s, DbType::mysql);
    ASSERT_TRUE(s.query("DROP PROCEDURE IF EXISTS two_answers_f").ok());
    ASSERT_TRUE(s.query("CREATE PROCEDURE two_answers_f() BEGIN SELECT seq AS first FROM seq_1_to_1000; "
                        "SELECT 'second' AS second; END")
                    .ok());
    const std::string id = s.scalar("SELECT CONNECTION_ID()");
    ASSERT_FALSE(id.empty());
    int rows = 0;
    RowSink failing{[](std::vector<std::string>) -> Result<void> { return {}; },
                    [&rows](std::vector<Cell>&) -> Result<void> {
                        if (++rows == 2) return fail("the sink is full");
                        return {};
                    }};
    StatementRun run;
    run.sql = "CALL two_answers_f()";
    auto r = run_sync(mysql_run(std::get<MySqlPool>(s.connection()), std::move(run), std::move(failing)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the sink is full");
    auto one = s.query("SELECT 1 AS one");
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one.value(), R"({"columns":["one"],"rows":[[1]],"has_more":false})");
    EXPECT_EQ(s.scalar("SELECT CONNECTION_ID()"), id);
    (void)s.query("DROP PROCEDURE two_answers_f");
}

// A database private to its connection (":memory:", or an empty path) is one database for every
// command: the pool keeps its one connection and never opens a second.
TEST(SqlitePrivateDatabase, EveryCommandSeesTheSameDatabase) {
    for (const char* path : {":memory:", ""}) {
        SCOPED_TRACE(std::string("path '") + path + "'");
        test::CommandHarness h;
        ConnectionConfig config;
        config.db_type = DbType::sqlite;
        config.database = path;
        ASSERT_TRUE(h.open("m", config).ok());
        ASSERT_TRUE(test::run_query_all(h, "m", "CREATE TABLE kept (x INTEGER)").ok());
        ASSERT_TRUE(test::run_query_all(h, "m", "INSERT INTO kept VALUES (1)").ok());
        auto& pool = std::get<SqlitePool>(h.state.find_connection("m")->connection.db_connection);
        {
            // While one command holds the connection, another waits for it (here until the
            // acquire time-out) rather than get a connection to a database of its own.
            auto first = run_sync(sqlite_acquire(pool));
            ASSERT_TRUE(first.ok());
            auto second = run_sync(sqlite_acquire(pool));
            if (second) {
                auto st = sqlite_prepare(second->get(), "SELECT COUNT(*) FROM kept");
                EXPECT_TRUE(st.ok()) << "a second database: " << st.error();
            } else {
                EXPECT_EQ(second.error_kind(), ErrorKind::timeout) << second.error();
            }
        }
        auto r = test::run_query_all(h, "m", "SELECT x FROM kept");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), R"({"columns":["x"],"rows":[[1]],"has_more":false})");
    }
}

// A cell as its kind and JSON text, for comparing (a real compares by its shortest exact text).
std::string shown(const Cell& c) {
    std::string out = std::to_string(c.index()) + ":";
    append_cell_json(out, c);
    return out;
}

// A SQLite file opened through the harness, for runs straight through the statement runner.
struct SqliteFile {
    test::CommandHarness h;
    test::TempDir dir;
    std::filesystem::path file() const { return dir.path / "runner.db"; }
    bool open() { return h.open("lite", test::sqlite_config(file())).ok(); }
    const SqlitePool& pool() { return std::get<SqlitePool>(h.state.find_connection("lite")->connection.db_connection); }
    Result<RunOutcome> run(std::string sql, std::vector<Json> params, RowSink sink) {
        return run_sync(sqlite_run(pool(), StatementRun{std::move(sql), std::move(params), ALL_ROWS, "", ""}, std::move(sink)));
    }
    Result<RunOutcome> run(std::string sql, std::vector<Json> params = {}) {
        CollectedRows ignored;
        return run(std::move(sql), std::move(params), collect_rows(ignored));
    }
};

// Every kind of JSON value goes through the one binding and comes back as what SQLite stored:
// integers exact to 64 bits, an unsigned one beyond them a real, text whole with its NULs,
// documents as their JSON text.
TEST(SqliteStatement, EveryParameterKindIsStoredAndReadBackExactly) {
    SqliteFile f;
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.run("CREATE TABLE kinds (v)").ok());
    struct Case {
        std::string label;
        Json param;
        Cell expected;
        std::string storage;
    };
    const std::string with_nul("a\0b", 3);
    std::vector<Case> cases = {
        {"null", Json(nullptr), Cell{}, "null"},
        {"true", Json(true), Cell{std::int64_t{1}}, "integer"},
        {"false", Json(false), Cell{std::int64_t{0}}, "integer"},
        {"smallest integer", Json(INT64_MIN), Cell{std::int64_t{INT64_MIN}}, "integer"},
        {"largest integer", Json(INT64_MAX), Cell{std::int64_t{INT64_MAX}}, "integer"},
        {"unsigned within range", Json(std::uint64_t{INT64_MAX}), Cell{std::int64_t{INT64_MAX}}, "integer"},
        {"unsigned beyond range", Json(UINT64_MAX), Cell{static_cast<double>(UINT64_MAX)}, "real"},
        {"real", Json(0.1), Cell{0.1}, "real"},
        {"large real", Json(-2.5e300), Cell{-2.5e300}, "real"},
        {"text", Json("żółw 🐢"), Cell{std::string("żółw 🐢")}, "text"},
        {"text holding a NUL", Json(with_nul), Cell{with_nul}, "text"},
        {"empty text", Json(""), Cell{std::string()}, "text"},
        {"object", Json::parse(R"({"b":[true,null],"a":1})"), Cell{std::string(R"({"a":1,"b":[true,null]})")}, "text"},
        {"array", Json::parse(R"([1,"x"])"), Cell{std::string(R"([1,"x"])")}, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(f.run("DELETE FROM kinds").ok());
        auto inserted = f.run("INSERT INTO kinds (v) VALUES (?)", {c.param});
        ASSERT_TRUE(inserted.ok()) << inserted.error();
        EXPECT_EQ(inserted->affected, 1u);
        EXPECT_EQ(inserted->rows_read, 0u);
        CollectedRows back;
        auto read = f.run("SELECT v, typeof(v) FROM kinds", {}, collect_rows(back));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->rows_read, 1u);
        EXPECT_EQ(read->affected, 0u);
        EXPECT_EQ(back.columns, (std::vector<std::string>{"v", "typeof(v)"}));
        ASSERT_EQ(back.rows.size(), 1u);
        EXPECT_EQ(shown(back.rows[0][0]), shown(c.expected));
        EXPECT_EQ(shown(back.rows[0][1]), shown(Cell{c.storage}));
    }
}

// A sink that stops mid-answer, by an error or an exception, leaves no statement open on the
// pooled connection: another connection's write is not blocked by a read still pending, and the
// next runs get their own rows.
TEST(SqliteStatement, ASinkStoppingMidRunLeavesNoReadPending) {
    SqliteFile f;
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.run("CREATE TABLE many (x INTEGER)").ok());
    ASSERT_TRUE(f.run("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
                      "INSERT INTO many SELECT x FROM n")
                    .ok());
    struct Case {
        std::string label;
        bool throws;
    };
    const std::vector<Case> cases = {{"error", false}, {"exception", true}};
    int extra = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int rows = 0;
        RowSink stopping{[](std::vector<std::string>) -> Result<void> { return {}; },
                         [&rows, throws = c.throws](std::vector<Cell>&) -> Result<void> {
                             if (++rows < 2) return {};
                             if (throws) throw std::runtime_error("sink gave up");
                             return fail(ErrorKind::io, "sink is full");
                         }};
        bool thrown = false;
        try {
            auto r = f.run("SELECT x FROM many", {}, stopping);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "sink is full");
            EXPECT_EQ(r.error_kind(), ErrorKind::io);
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "sink gave up";
        }
        EXPECT_EQ(thrown, c.throws);
        EXPECT_EQ(rows, 2);

        // A pending read would hold the file's shared lock, and this commit would be refused at once.
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(f.file().c_str(), &writer), SQLITE_OK);
        sqlite3_busy_timeout(writer, 0);
        const int rc = sqlite3_exec(writer, "INSERT INTO many VALUES (0)", nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(writer);
        sqlite3_close(writer);
        if (rc == SQLITE_OK) ++extra;

        auto count = test::run_query_all(f.h, "lite", "SELECT COUNT(*) AS n FROM many");
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(count.value(), R"({"columns":["n"],"rows":[[)" + std::to_string(1000 + extra) + R"(]],"has_more":false})");
    }
}

}  // namespace
}  // namespace tessiva
