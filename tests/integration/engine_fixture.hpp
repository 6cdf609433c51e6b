#pragma once
// One connection "c" to each engine under test, for cases written once as data: PostgreSQL and
// MariaDB on their plain or TLS ports, SQLite in a fresh file.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/db_support.hpp"

namespace tessiva::test {

inline const char* engine_name(DbType db) {
    switch (db) {
        case DbType::postgres: return "postgres";
        case DbType::mysql: return "mysql";
        case DbType::sqlite: return "sqlite";
    }
    return "?";
}

// The variable naming the port of `db`'s test server, with TLS or without.
inline const char* engine_port_var(DbType db, bool tls) {
    if (db == DbType::postgres) return tls ? "TESSIVA_PG_PORT" : "TESSIVA_PG_PORT_NOTLS";
    return tls ? "TESSIVA_MY_PORT" : "TESSIVA_MY_PORT_NOTLS";
}

// The schema the page names for the connection's own tables on `db`.
inline std::string engine_schema(DbType db) {
    switch (db) {
        case DbType::postgres: return "public";
        case DbType::mysql: return env_or_empty("TESSIVA_MY_DB");
        case DbType::sqlite: return "main";
    }
    return "";
}

// Opens "c" on `db` in `h`, a server over the port `port_var` names; fails the test (CI) or skips
// it when that server is not set up.
#define TESSIVA_OPEN_ENGINE_VIA(h, db, dir, port_var)                                                  \
    do {                                                                                               \
        if ((db) == ::tessiva::DbType::sqlite) {                                                       \
            auto opened_ = (h).open("c", ::tessiva::test::sqlite_config((dir).path / "engine.db"));   \
            ASSERT_TRUE(opened_.ok()) << opened_.error();                                              \
            break;                                                                                     \
        }                                                                                              \
        const char* var_ = (port_var);                                                                 \
        TESSIVA_REQUIRE_ENV(port_, var_);                                                              \
        auto opened_ = (h).open("c", ::tessiva::test::server_config((db), var_));                      \
        ASSERT_TRUE(opened_.ok()) << opened_.error();                                                  \
    } while (false)

// The same on the plain (no TLS) ports.
#define TESSIVA_OPEN_ENGINE(h, db, dir) TESSIVA_OPEN_ENGINE_VIA(h, db, dir, ::tessiva::test::engine_port_var((db), false))

// A case run on one engine (its parameter names the engine in `db`) over connection "c", the
// servers on their TLS ports; `schema` is the name the page sends for the connection's own tables.
// A fixture that sets up more calls this SetUp first and stops when it skipped or failed.
template <class Param>
class OnEngine : public ::testing::TestWithParam<Param> {
protected:
    TempDir dir;
    CommandHarness h;
    std::string schema;

    void SetUp() override {
        const DbType db = this->GetParam().db;
        TESSIVA_OPEN_ENGINE_VIA(h, db, dir, engine_port_var(db, true));
        schema = engine_schema(db);
    }
    // Whether the base set-up left the case unable to go on.
    bool stopped() const { return this->IsSkipped() || this->HasFatalFailure(); }
};

}  // namespace tessiva::test
