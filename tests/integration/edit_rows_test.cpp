// Row edits on every engine: values land exactly (bound, never spliced), counts, warnings, errors.
#include <gtest/gtest.h>

#include "core/connections/locked_connection.hpp"
#include "core/shell/commands.hpp"
#include "platform/pg/pg_c.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/engine_fixture.hpp"

namespace tessiva {
namespace {

using test::run_sync;

// Runs `sql` (one statement) on the registered connection; the first cell of the first row as
// text ("NULL" for NULL, "" when there is no row), or "ERROR: ...".
std::string sql_on(AppState& state, const std::string& id, const std::string& sql) {
    // `db` refers into what `held` owns, so `held` has to stay in scope until the function
    // returns.
    auto held = run_sync(lock_connection(state, id));
    if (!held) return "ERROR: " + held.error();
    auto& db = held->db();
    if (auto* pg = std::get_if<PostgresClient>(&db)) {
        auto r = pg_exec(*pg, sql);
        if (!r) return "ERROR: " + r.error();
        // CREATE, INSERT and the like give no tuples, so "" also means that a statement without
        // rows succeeded. That is why set-up code compares its results with "".
        if (PQntuples(r->get()) == 0) return "";
        auto v = pg_cell(r->get(), 0, 0);
        return v ? std::string(*v) : "NULL";
    }
    if (auto* my = std::get_if<MySqlPool>(&db)) {
        // A connection is acquired for this call alone, so callers must not count on two calls
        // sharing one MySQL session. The PostgreSQL branch differs: it uses the one client each
        // time, which lets a BEGIN or SET carry over to later calls.
        auto l = run_sync(mysql_acquire(*my));
        if (!l) return "ERROR: " + l.error();
        auto r = mysql_query_all(l->get(), sql);
        if (!r) return "ERROR: " + r.error();
        if (r->rows.empty()) return "";
        return r->rows[0][0] ? *r->rows[0][0] : "NULL";
    }
    auto l = run_sync(sqlite_acquire(std::get<SqlitePool>(db)));
    if (!l) return "ERROR: " + l.error();
    auto st = sqlite_prepare(l->get(), sql);
    if (!st) return "ERROR: " + st.error();
    // Preparing does not run the statement; this step does, even for CREATE or INSERT. A false
    // value means it finished without a row. One step is enough, as just the first row is
    // reported.
    auto row = sqlite_step(l->get(), st->get());
    if (!row) return "ERROR: " + row.error();
    if (!*row) return "";
    auto v = sqlite_column_text(st->get(), 0);
    return v ? *v : "NULL";
}

// `db` is the member OnEngine reads from its parameter, so it must keep that name; `name` becomes
// the suffix of the test's name.
struct Engine {
    const char* name;
    DbType db;
};

class RowEdits : public test::OnEngine<Engine> {
protected:
    std::string table = "edit_rows_t";

    void SetUp() override {
        OnEngine::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before "c" is used.
        if (stopped()) return;
        const DbType db = GetParam().db;
        const char* text = db == DbType::mysql ? "VARCHAR(200)" : "TEXT";
        sql("DROP TABLE IF EXISTS edit_rows_t");
        ASSERT_EQ(sql(std::string("CREATE TABLE edit_rows_t (id BIGINT PRIMARY KEY, grp INTEGER, name ") + text +
                      ", note " + text + ")"),
                  "");
        // The rows are chosen to collide: ids 1 and 2 share grp 10, and the two big ids share note
        // 'x'. Tests that need a key matching two rows rely on this, and on the total of 4.
        ASSERT_EQ(sql("INSERT INTO edit_rows_t (id, grp, name, note) VALUES (1, 10, 'one', 'n1'), (2, 10, 'two', 'n2'), "
                      "(9007199254740992, 20, 'big-1', 'x'), (9007199254740993, 20, 'big', 'x')"),
                  "");
        // Tests check the number and position of log entries, so they start from an empty log.
        h.state.clear_logs();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped or failed, and then "c" may never have
        // been registered.
        if (h.state.find_connection("c")) sql("DROP TABLE IF EXISTS edit_rows_t");
    }
    std::string sql(const std::string& s) { return sql_on(h.state, "c", s); }

    Answer insert(Json values) {
        return run_sync(cmd_insert_row(h.ctx(), InsertRowArgs{"c", schema, table, std::move(values)}));
    }
    // `key_column` comes last with a default, so a test can look rows up by another column, such
    // as grp, where a value need not be unique.
    Answer update(Json key, const std::string& column, Json value, const std::string& key_column = "id") {
        return run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", schema, table, key_column, std::move(key), column, std::move(value)}));
    }
    Answer remove(Json key) {
        return run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"c", schema, table, "id", std::move(key)}));
    }
};

TEST_P(RowEdits, InsertPutsEachValueInItsColumn) {
    auto r = insert(Json{{"id", 5}, {"name", "five"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "true");
    EXPECT_EQ(sql("SELECT name FROM edit_rows_t WHERE id = 5"), "five");
    // grp was left out of the values, so the row must hold NULL there rather than a made-up
    // default.
    EXPECT_EQ(sql("SELECT grp FROM edit_rows_t WHERE id = 5"), "NULL");
    auto logs = h.messages();
    // One entry shows the statement and the next its outcome. The logged statement carries the
    // value as a quoted literal for the reader, although the value itself is sent bound.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0].starts_with("Inserting row: INSERT INTO ")) << logs[0];
    EXPECT_NE(logs[0].find("VALUES ("), std::string::npos);
    EXPECT_NE(logs[0].find("'five'"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[1], "Row inserted successfully (1 row affected)");
}

// One edit changes at most one row: a key shared by two rows changes neither.
TEST_P(RowEdits, KeyMatchingTwoRowsChangesNothing) {
    // Value 10 in grp belongs to ids 1 and 2, so the edit finds 2 rows where 1 is expected. It
    // must report that count and leave both notes as they were.
    auto r = update(10, "note", "same", "grp");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "2 rows match grp = 10; nothing was changed");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_rows_t WHERE note = 'same'"), "0");
    EXPECT_EQ(sql("SELECT note FROM edit_rows_t WHERE id = 1"), "n1");
    auto logs = h.messages();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0].starts_with("Updating row: UPDATE ")) << logs[0];
    EXPECT_EQ(logs[1], "Warning: 2 rows match grp = 10 (expected 1); nothing was updated");

    h.state.clear_logs();
    // Called directly because remove() always looks up by id. The key 'x' is text, so the message
    // shows it in quotes, unlike the number 10 above.
    auto d = run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"c", schema, table, "note", "x"}));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "2 rows match note = 'x'; nothing was changed");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_rows_t"), "4");
    EXPECT_EQ(h.messages().back(), "Warning: 2 rows match note = 'x' (expected 1); nothing was deleted");

    // The connection is left usable and outside any transaction: a later edit commits.
    ASSERT_TRUE(update(1, "note", "after").ok());
    EXPECT_EQ(sql("SELECT note FROM edit_rows_t WHERE id = 1"), "after");
}

TEST_P(RowEdits, SettingTheCurrentValueCountsOneRow) {
    // MySQL by default counts changed rows, not matched ones, so writing 'one' over 'one' would
    // count 0 and look like a missing row. The edit has to count the match instead.
    auto r = update(1, "name", "one");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(h.messages().back(), "Row updated successfully (1 row affected)");
}

TEST_P(RowEdits, ExactBigKeyHitsOnlyItsRow) {
    // This key is 2^53 + 1, which a double cannot hold: it rounds to 9007199254740992, the id of
    // the neighbouring row. Were the key turned into a double on its way, the edit would hit
    // 'big-1', which the last check rules out.
    auto r = update(Json::parse("9007199254740993"), "name", "changed");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sql("SELECT name FROM edit_rows_t WHERE id = 9007199254740993"), "changed");
    EXPECT_EQ(sql("SELECT name FROM edit_rows_t WHERE id = 9007199254740992"), "big-1");
}

TEST_P(RowEdits, DeleteOfMissingRowAndNullKeyFail) {
    ASSERT_TRUE(remove(2).ok());
    // Drops the entries of the first, successful delete, so the counts and positions below start
    // with the second one.
    h.state.clear_logs();
    auto again = remove(2);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No rows were deleted. The row may have already been deleted.");
    auto logs = h.messages();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_TRUE(logs[0].starts_with("Deleting row: DELETE FROM ")) << logs[0];
    EXPECT_TRUE(logs[0].ends_with(" = 2")) << logs[0];
    EXPECT_EQ(logs[1], "Warning: No rows were deleted");

    // In SQL, `id = NULL` is not true for any row, so a null key matches nothing and ends in the
    // same error as a row that is gone.
    auto null_key = update(nullptr, "name", "x");
    ASSERT_FALSE(null_key.ok());
    EXPECT_EQ(null_key.error(), "No rows were updated. The row may have been deleted.");
    EXPECT_EQ(h.messages().back(), "Warning: No rows were updated");
    // Entries 0 and 1 belong to the repeated delete, so the UPDATE statement is entry 2. MySQL
    // quotes identifiers with backticks, the other two engines with double quotes.
    EXPECT_TRUE(h.messages()[2].ends_with("WHERE " + std::string(GetParam().db == DbType::mysql ? "`id`" : "\"id\"") + " = NULL"))
        << h.messages()[2];
}

TEST_P(RowEdits, QuotesAndBackslashesAreStoredExactly) {
    const std::string tricky = "O'Brien \\' OR 1=1 -- \\\\ end";
    ASSERT_TRUE(update(1, "name", tricky).ok());
    EXPECT_EQ(sql("SELECT name FROM edit_rows_t WHERE id = 1"), tricky);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_rows_t WHERE name = 'two'"), "1");
    // The same text now serves as the key, so it has to reach the comparison as exactly as it
    // reached the column.
    ASSERT_TRUE(update(tricky, "note", "found", "name").ok());
    EXPECT_EQ(sql("SELECT note FROM edit_rows_t WHERE id = 1"), "found");
}

TEST_P(RowEdits, ConstraintViolationGivesPrefixAndOnlyTheStatementLine) {
    auto r = insert(Json{{"id", 1}, {"name", "dup"}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Insert failed: ")) << r.error();
    // The engine's own wording differs, so the test asks just that some text follows the prefix.
    EXPECT_GT(r.error().size(), std::string("Insert failed: ").size());
    // Row 1 is as it was, and no second row took its key.
    EXPECT_EQ(sql("SELECT name FROM edit_rows_t WHERE id = 1"), "one");
    EXPECT_EQ(sql("SELECT note FROM edit_rows_t WHERE id = 1"), "n1");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_rows_t"), "4");
    auto logs = h.messages();
    // A rejected insert leaves the statement entry alone, with no outcome line after it; the
    // reason travels in the returned error.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("Inserting row: "));
}

TEST_P(RowEdits, ChecksComeInOrderAndUnknownConnectionLogsNothing) {
    // The table name and the values are both empty here, and the identifier error comes back, so
    // names are checked before values.
    auto empty_table = run_sync(cmd_insert_row(h.ctx(), InsertRowArgs{"c", schema, "", Json::object()}));
    EXPECT_EQ(empty_table.error(), "Identifier cannot be empty");
    auto empty_values = insert(Json::object());
    EXPECT_EQ(empty_values.error(), "No values provided for insert");
    auto empty_column = update(1, "", "x");
    EXPECT_EQ(empty_column.error(), "Identifier cannot be empty");
    auto not_connected = run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"nope", schema, table, "id", 1}));
    EXPECT_EQ(not_connected.error(), "Not connected");
    // Each of the four calls stopped before its statement was logged, so the log has to be empty.
    EXPECT_TRUE(h.messages().empty());
}

// Each kind of JSON value an edit can carry, on each engine: what the column holds afterwards
// (as the engine's own client prints it).
struct ValueKindCase {
    // Named `db` because OnEngine reads the engine from that member of its parameter.
    DbType db;
    std::string label;
    std::string type;  // the edited column's declared type
    Json value;
    std::string stored;  // as the engine's client prints it
};

class EditedValueKinds : public test::OnEngine<ValueKindCase> {
protected:
    void SetUp() override {
        OnEngine::SetUp();
        if (stopped()) return;
        sql("DROP TABLE IF EXISTS edit_kinds_t");
        ASSERT_EQ(sql("CREATE TABLE edit_kinds_t (id BIGINT PRIMARY KEY, v " + GetParam().type + ")"), "");
        // Row 1 receives the update and row 2 is the control. Both start as NULL, so a value that
        // appears in row 2 must have come from the edit.
        ASSERT_EQ(sql("INSERT INTO edit_kinds_t (id, v) VALUES (1, NULL), (2, NULL)"), "");
    }
    void TearDown() override {
        if (h.state.find_connection("c")) sql("DROP TABLE IF EXISTS edit_kinds_t");
    }
    std::string sql(const std::string& s) { return sql_on(h.state, "c", s); }
};

TEST_P(EditedValueKinds, UpdateAndInsertStoreTheValue) {
    const auto& c = GetParam();
    // The value travels both ways before anything is checked: an update of row 1 and an insert of
    // row 3. The two must store the same text.
    auto updated = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", schema, "edit_kinds_t", "id", 1, "v", c.value}));
    auto inserted = run_sync(cmd_insert_row(h.ctx(), InsertRowArgs{"c", schema, "edit_kinds_t", Json{{"id", 3}, {"v", c.value}}}));
    ASSERT_TRUE(updated.ok()) << updated.error();
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    EXPECT_EQ(sql("SELECT v FROM edit_kinds_t WHERE id = 1"), c.stored);
    EXPECT_EQ(sql("SELECT v FROM edit_kinds_t WHERE id = 3"), c.stored);
    EXPECT_EQ(sql("SELECT v FROM edit_kinds_t WHERE id = 2"), "NULL");  // the other row untouched
}

// The expected text follows each engine's printing: true reads t on PostgreSQL and 1 on the
// others. 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer. The JSON objects are
// written with b first but expected with a first: SQLite's TEXT column also keeps what it is sent,
// so there the order comes from Json itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EditedValueKinds,
    ::testing::Values(
        ValueKindCase{DbType::postgres, "bool_true", "boolean", true, "t"},
        ValueKindCase{DbType::postgres, "bool_false", "boolean", false, "f"},
        ValueKindCase{DbType::postgres, "float", "double precision", 1.5, "1.5"},
        ValueKindCase{DbType::postgres, "float_negative_small", "double precision", -0.000125, "-0.000125"},
        ValueKindCase{DbType::postgres, "unsigned_above_int64", "numeric(20)", Json::parse("18446744073709551615"),
                      "18446744073709551615"},
        ValueKindCase{DbType::postgres, "json_object", "jsonb", Json::parse(R"({"b":[1,2],"a":"it's"})"),
                      R"({"a": "it's", "b": [1, 2]})"},
        ValueKindCase{DbType::mysql, "bool_true", "BOOLEAN", true, "1"},
        ValueKindCase{DbType::mysql, "bool_false", "BOOLEAN", false, "0"},
        ValueKindCase{DbType::mysql, "float", "DOUBLE", 1.5, "1.5"},
        ValueKindCase{DbType::mysql, "float_negative_small", "DOUBLE", -0.000125, "-0.000125"},
        ValueKindCase{DbType::mysql, "unsigned_above_int64", "BIGINT UNSIGNED", Json::parse("18446744073709551615"),
                      "18446744073709551615"},
        ValueKindCase{DbType::mysql, "json_object", "JSON", Json::parse(R"({"b":[1,2],"a":"it's \\ here"})"),
                      R"({"a":"it's \\ here","b":[1,2]})"},  // MariaDB keeps the text as sent
        ValueKindCase{DbType::sqlite, "bool_true", "BOOLEAN", true, "1"},
        ValueKindCase{DbType::sqlite, "bool_false", "BOOLEAN", false, "0"},
        ValueKindCase{DbType::sqlite, "float", "REAL", 1.5, "1.5"},
        ValueKindCase{DbType::sqlite, "float_negative_small", "REAL", -0.000125, "-0.000125"},
        // Beyond SQLite's integers: stored as the real it would read from that literal too.
        ValueKindCase{DbType::sqlite, "unsigned_above_int64", "INTEGER", Json::parse("18446744073709551615"),
                      "1.8446744073709552e+19"},
        ValueKindCase{DbType::sqlite, "json_object", "TEXT", Json::parse(R"({"b":[1,2],"a":"it's"})"),
                      R"({"a":"it's","b":[1,2]})"}),
    [](const auto& info) {
        // GoogleTest needs unique names within a suite, and labels such as bool_true repeat across
        // engines, so the engine goes in front: mysql_bool_true.
        return std::string(info.param.db == DbType::postgres ? "postgres" : info.param.db == DbType::mysql ? "mysql" : "sqlite") +
               "_" + info.param.label;
    });

INSTANTIATE_TEST_SUITE_P(Engines, RowEdits,
                         ::testing::Values(Engine{"postgres", DbType::postgres}, Engine{"mysql", DbType::mysql},
                                           Engine{"sqlite", DbType::sqlite}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables that cannot roll back are counted under a lock before the change runs.
TEST(RowEditsWithoutRollback, MariaDbMyIsamAndAriaKeepBothRows) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT");
    test::CommandHarness h;
    ASSERT_TRUE(h.open("c", test::server_config(DbType::mysql)).ok());
    auto sql = [&](const std::string& s) { return sql_on(h.state, "c", s); };
    const std::string db = test::env_or_empty("TESSIVA_MY_DB");
    // Neither storage engine can undo a change, so a rollback after a bad count would come too
    // late. Rows that are still intact show the count was taken first.
    for (const char* engine : {"MyISAM", "Aria"}) {
        SCOPED_TRACE(engine);
        sql("DROP TABLE IF EXISTS edit_nontx_t");
        // id is deliberately no primary key, so that 7 can stand in three rows while 8 stands in
        // one.
        ASSERT_EQ(sql(std::string("CREATE TABLE edit_nontx_t (id INT, name VARCHAR(20)) ENGINE=") + engine), "");
        sql("INSERT INTO edit_nontx_t VALUES (7, 'a'), (7, 'b'), (7, 'c'), (8, 'd')");
        auto r = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", db, "edit_nontx_t", "id", 7, "name", "z"}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "3 rows match id = 7; nothing was changed");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_nontx_t WHERE name = 'z'"), "0");
        auto d = run_sync(cmd_delete_row(h.ctx(), DeleteRowArgs{"c", db, "edit_nontx_t", "id", 7}));
        EXPECT_EQ(d.error(), "3 rows match id = 7; nothing was changed");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_nontx_t"), "4");
        // One match still changes, and the lock is gone afterwards (another session can write).
        ASSERT_TRUE(run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", db, "edit_nontx_t", "id", 8, "name", "y"})).ok());
        // A second harness has its own state and therefore its own session. A table lock left
        // behind by the first session would hold up this UPDATE, so its success shows that the
        // lock was released.
        test::CommandHarness other;
        ASSERT_TRUE(other.open("o", test::server_config(DbType::mysql)).ok());
        EXPECT_EQ(sql_on(other.state, "o", "UPDATE edit_nontx_t SET name = 'w' WHERE id = 8"), "");
        EXPECT_EQ(sql("SELECT name FROM edit_nontx_t WHERE id = 8"), "w");
    }
    sql("DROP TABLE edit_nontx_t");
}

// Inside a transaction the session opened itself, only the edit's own part is undone.
TEST(RowEditsInOpenTransaction, PostgresRollsBackToItsSavepointOnly) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    test::CommandHarness h;
    ASSERT_TRUE(h.open("c", test::server_config(DbType::postgres)).ok());
    auto sql = [&](const std::string& s) { return sql_on(h.state, "c", s); };
    sql("DROP TABLE IF EXISTS edit_tx_t");
    sql("CREATE TABLE edit_tx_t (id INT, name TEXT)");
    sql("INSERT INTO edit_tx_t VALUES (1, 'a'), (1, 'b'), (2, 'c')");
    // Sent on the same client the edit will use, so the edit runs inside this open transaction.
    sql("BEGIN");
    sql("UPDATE edit_tx_t SET name = 'mine' WHERE id = 2");
    auto r = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", "public", "edit_tx_t", "id", 1, "name", "z"}));
    EXPECT_EQ(r.error(), "2 rows match id = 1; nothing was changed");
    // A rollback of the whole transaction would bring back 'c' here; 'mine' shows that work done
    // before the edit survived.
    EXPECT_EQ(sql("SELECT name FROM edit_tx_t WHERE id = 2"), "mine");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM edit_tx_t WHERE name = 'z'"), "0");
    sql("COMMIT");
    // Read again after COMMIT, to show the earlier change was really kept and not just visible
    // inside the transaction.
    EXPECT_EQ(sql("SELECT name FROM edit_tx_t WHERE id = 2"), "mine");
    sql("DROP TABLE edit_tx_t");
}

// Server settings that change how string literals read must not change what a bound value does.
TEST(RowEditsUnderServerSettings, PostgresWithoutStandardConformingStrings) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    test::CommandHarness h;
    ASSERT_TRUE(h.open("c", test::server_config(DbType::postgres)).ok());
    auto sql = [&](const std::string& s) { return sql_on(h.state, "c", s); };
    sql("DROP TABLE IF EXISTS edit_scs_t");
    sql("CREATE TABLE edit_scs_t (id INT PRIMARY KEY, name TEXT)");
    sql("INSERT INTO edit_scs_t VALUES (1, 'a'), (2, 'b')");
    // Applies to the session, which the edit shares. With it off, a backslash in an ordinary
    // literal escapes the next character.
    sql("SET standard_conforming_strings = off");
    // The value is x\' OR true --. Spliced with its quote doubled, it would end the literal early
    // under this setting and turn the rest into SQL; bound, it is stored as it stands.
    const std::string v = "x\\' OR true --";
    auto r = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", "public", "edit_scs_t", "id", 1, "name", v}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sql("SELECT name FROM edit_scs_t WHERE id = 1"), v);
    EXPECT_EQ(sql("SELECT name FROM edit_scs_t WHERE id = 2"), "b");
    sql("DROP TABLE edit_scs_t");
}

TEST(RowEditsUnderServerSettings, MariaDbWithNoBackslashEscapes) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT");
    test::CommandHarness setup;
    ASSERT_TRUE(setup.open("s", test::server_config(DbType::mysql)).ok());
    auto sql_s = [&](const std::string& s) { return sql_on(setup.state, "s", s); };
    sql_s("DROP TABLE IF EXISTS edit_nbe_t");
    sql_s("CREATE TABLE edit_nbe_t (id INT PRIMARY KEY, name VARCHAR(100))");
    sql_s("INSERT INTO edit_nbe_t VALUES (1, 'a'), (2, 'b')");
    // The global mode outlives the test and reaches sessions opened later, so its old value is
    // kept for the restore at the end.
    std::string old_mode = sql_s("SELECT @@GLOBAL.sql_mode");
    sql_s("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    {
        test::CommandHarness h;  // new pool: its connections start with the changed mode
        ASSERT_TRUE(h.open("c", test::server_config(DbType::mysql)).ok());
        // Proves the mode is in force on the new session; without it, the edit could pass under
        // the ordinary rules and show nothing.
        EXPECT_NE(sql_on(h.state, "c", "SELECT @@SESSION.sql_mode").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
        // The value is back\slash and 'quote'. In this mode a backslash is a plain character, so
        // escaping it by doubling would store two.
        const std::string v = "back\\slash and 'quote'";
        auto r = run_sync(cmd_update_row(h.ctx(), UpdateRowArgs{"c", test::env_or_empty("TESSIVA_MY_DB"), "edit_nbe_t", "id", 1, "name", v}));
        // EXPECT rather than ASSERT, so that a failed edit still goes on to the lines that restore
        // the global mode and drop the table.
        EXPECT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(sql_on(h.state, "c", "SELECT name FROM edit_nbe_t WHERE id = 1"), v);
        EXPECT_EQ(sql_on(h.state, "c", "SELECT name FROM edit_nbe_t WHERE id = 2"), "b");
    }
    sql_s("SET GLOBAL sql_mode = '" + old_mode + "'");
    sql_s("DROP TABLE edit_nbe_t");
}

}  // namespace
}  // namespace tessiva
