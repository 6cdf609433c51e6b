#pragma once
// One connection "c" to each engine under test, for cases written once as data: PostgreSQL and
// MariaDB on their plain ports, SQLite in a fresh file.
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

// Opens "c" on `db` in `h`; fails the test (CI) or skips it when the engine's server is not set up.
#define TESSIVA_OPEN_ENGINE(h, db, dir)                                                                \
    do {                                                                                               \
        if ((db) == ::tessiva::DbType::sqlite) {                                                       \
            auto opened_ = (h).open("c", ::tessiva::test::sqlite_config((dir).path / "engine.db"));   \
            ASSERT_TRUE(opened_.ok()) << opened_.error();                                              \
            break;                                                                                     \
        }                                                                                              \
        const char* var_ = (db) == ::tessiva::DbType::postgres ? "TESSIVA_PG_PORT_NOTLS" : "TESSIVA_MY_PORT_NOTLS"; \
        TESSIVA_REQUIRE_ENV(port_, var_);                                                              \
        auto opened_ = (h).open("c", ::tessiva::test::server_config((db), var_));                      \
        ASSERT_TRUE(opened_.ok()) << opened_.error();                                                  \
    } while (false)

}  // namespace tessiva::test
