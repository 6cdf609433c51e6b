// The linked SQLite is new enough and carries the extensions users' SQL relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// Each instance opens its own empty in-memory database, so cases can reuse a table name such as f
// without clashing.
struct Db {
    sqlite3* db = nullptr;
    Db() { sqlite3_open(":memory:", &db); }
    ~Db() { sqlite3_close(db); }
    // Runs all statements in the string and joins every value with a trailing '|', with no mark
    // between rows. Failures come back as "ERR:" text, so a missing extension shows its message in
    // the failed comparison.
    std::string exec(const std::string& sql) {
        char* err = nullptr;
        std::string out;
        int rc = sqlite3_exec(
            db, sql.c_str(),
            [](void* o, int n, char** vals, char**) {
                auto* s = static_cast<std::string*>(o);
                // SQLite passes a null pointer for SQL NULL, which must not be appended as a C
                // string.
                for (int i = 0; i < n; ++i) *s += (vals[i] ? vals[i] : "NULL"), *s += '|';
                // A nonzero return would make sqlite3_exec stop with SQLITE_ABORT.
                return 0;
            },
            &out, &err);
        if (rc != SQLITE_OK) {
            std::string e = err ? err : "error";
            // SQLite allocated the message, so it is released here, after the copy into e.
            sqlite3_free(err);
            return "ERR:" + e;
        }
        return out;
    }
};

TEST(SqliteBuild, VersionIsAtLeast3_44AndThreadSafe) {
    // The number is major * 1000000 + minor * 1000 + patch, so 3.44.0 is 3044000.
    EXPECT_GE(sqlite3_libversion_number(), 3044000);
    // 1 means serialized mode. A multi-thread build reports 2 and fails too, as it would not allow
    // one connection to be shared freely between threads.
    EXPECT_EQ(sqlite3_threadsafe(), 1);
}

struct ExtCase {
    // Also becomes the test name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* sql;
    const char* expected;
};

class SqliteExtensions : public ::testing::TestWithParam<ExtCase> {};

TEST_P(SqliteExtensions, Works) {
    Db db;
    EXPECT_EQ(db.exec(GetParam().sql), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, SqliteExtensions,
    ::testing::Values(
        ExtCase{"fts3", "CREATE VIRTUAL TABLE f USING fts3(b); INSERT INTO f VALUES('hello world');"
                        "SELECT count(*) FROM f WHERE f MATCH '(hello OR x) world';", "1|"},
        ExtCase{"fts4", "CREATE VIRTUAL TABLE f USING fts4(b); INSERT INTO f VALUES('alpha beta');"
                        "SELECT count(*) FROM f WHERE f MATCH 'beta';", "1|"},
        ExtCase{"fts5", "CREATE VIRTUAL TABLE f USING fts5(b); INSERT INTO f VALUES('gamma delta');"
                        "SELECT b FROM f WHERE f MATCH 'delta';", "gamma delta|"},
        ExtCase{"rtree", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1); INSERT INTO r VALUES(1, 0, 10);"
                         "SELECT id FROM r WHERE x0 <= 5 AND x1 >= 5;", "1|"},
        ExtCase{"json", "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]'), json_object('k', 1);", "2|{\"k\":1}|"},
        ExtCase{"dbstat", "CREATE TABLE t(a); SELECT count(*) > 0 FROM dbstat;", "1|"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
