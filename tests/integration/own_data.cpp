// Every integration test gets data of its own: before it starts, a database named after it is
// created on each PostgreSQL and MariaDB server, and TESSIVA_PG_DB / TESSIVA_MY_DB name it for the
// test (and for any process it starts); when it ends, pass or fail, the databases are dropped.
// So tests can run side by side (ctest -j) and none sees another's tables, whatever its order.
// SQLite files live in each test's own temporary directory (TempDir).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/own_data.hpp"
#include "tests/integration/test_env.hpp"

namespace tessiva::test {
namespace {

struct Shared {
    std::string pg_db, my_db;  // the servers' own databases, where the admin sessions connect
    bool read = false;
};

Shared& shared() {
    static Shared s;
    if (!s.read) {
        s.pg_db = env_or_empty("TESSIVA_PG_DB");
        s.my_db = env_or_empty("TESSIVA_MY_DB");
        s.read = true;
    }
    return s;
}

std::string current_name;  // the running test's databases, empty between tests

std::string pg_exec_admin(const std::string& port, const std::string& sql) {
    std::string dsn = "host='" + env_or_empty("TESSIVA_PG_HOST") + "' port='" + port + "' dbname='" + shared().pg_db +
                      "' user='" + env_or_empty("TESSIVA_PG_USER") + "' password='" +
                      env_or_empty("TESSIVA_PG_PASSWORD") + "' connect_timeout=10";
    PGconn* c = PQconnectdb(dsn.c_str());
    std::string err;
    if (PQstatus(c) != CONNECTION_OK) {
        err = PQerrorMessage(c);
    } else {
        PGresult* r = PQexec(c, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) err = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(c);
    return err;
}

std::string my_exec_admin(const std::string& port, const std::string& sql) {
    MYSQL* m = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    unsigned timeout = 10;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    std::string err;
    if (!mysql_real_connect(m, env_or_empty("TESSIVA_MY_HOST").c_str(), env_or_empty("TESSIVA_MY_USER").c_str(),
                            env_or_empty("TESSIVA_MY_PASSWORD").c_str(), nullptr,
                            static_cast<unsigned>(std::stoi(port)), nullptr, 0) ||
        mysql_query(m, sql.c_str()) != 0) {
        err = mysql_error(m);
    }
    mysql_close(m);
    return err;
}

// (server label, port variable, is PostgreSQL) of every server set up in the environment.
struct Server {
    const char* label;
    const char* port_var;
    bool pg;
};
std::vector<std::pair<Server, std::string>> servers() {
    std::vector<std::pair<Server, std::string>> out;
    if (!env_or_empty("TESSIVA_PG_HOST").empty())
        for (const char* v : {"TESSIVA_PG_PORT", "TESSIVA_PG_PORT_NOTLS"})
            if (auto p = env_or_empty(v); !p.empty()) out.push_back({Server{"PostgreSQL", v, true}, p});
    if (!env_or_empty("TESSIVA_MY_HOST").empty())
        for (const char* v : {"TESSIVA_MY_PORT", "TESSIVA_MY_PORT_NOTLS"})
            if (auto p = env_or_empty(v); !p.empty()) out.push_back({Server{"MariaDB", v, false}, p});
    return out;
}

void drop_all(const std::string& name) {
    for (auto& [s, port] : servers()) {
        // FORCE: a session the test left behind must not keep its database alive.
        std::string err = s.pg ? pg_exec_admin(port, "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)")
                               : my_exec_admin(port, "DROP DATABASE IF EXISTS `" + name + "`");
        if (!err.empty()) std::fprintf(stderr, "dropping %s on %s (%s) failed: %s\n", name.c_str(), s.label, s.port_var, err.c_str());
    }
}

class OwnData : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        current_name = own_data_name(std::string(info.test_suite_name()) + "." + info.name(), ::getpid());
        (void)shared();
        for (auto& [s, port] : servers()) {
            std::string err = s.pg ? pg_exec_admin(port, "CREATE DATABASE \"" + current_name + "\"")
                                   : my_exec_admin(port, "CREATE DATABASE `" + current_name + "` CHARACTER SET utf8mb4");
            if (!err.empty()) ADD_FAILURE() << "creating the test's database on " << s.label << " (" << s.port_var << ") failed: " << err;
        }
        if (!env_or_empty("TESSIVA_PG_HOST").empty()) ::setenv("TESSIVA_PG_DB", current_name.c_str(), 1);
        if (!env_or_empty("TESSIVA_MY_HOST").empty()) ::setenv("TESSIVA_MY_DB", current_name.c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (current_name.empty()) return;
        drop_all(current_name);
        if (!shared().pg_db.empty()) ::setenv("TESSIVA_PG_DB", shared().pg_db.c_str(), 1);
        if (!shared().my_db.empty()) ::setenv("TESSIVA_MY_DB", shared().my_db.c_str(), 1);
        current_name.clear();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnData);
    return true;
}();

}  // namespace

std::string own_data_name(const std::string& test_name, long pid) {
    std::uint32_t hash = 2166136261u;  // FNV-1a: two tests whose cleaned names meet still differ
    for (unsigned char ch : test_name) hash = (hash ^ ch) * 16777619u;
    std::string clean;
    for (unsigned char ch : test_name) {
        if (clean.size() == 36) break;
        clean += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_';
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "_%08x_%ld", hash, pid);
    return "t_" + clean + tail;
}

}  // namespace tessiva::test
