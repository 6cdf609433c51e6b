#pragma once
// Shared integration-test plumbing: run a coroutine to completion, settings of the test servers,
// and opening a connection straight into an AppState's registry (bypassing the saved store).
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "core/connections/connect_db.hpp"
#include "core/common/app_handle.hpp"
#include "core/common/app_state.hpp"
#include "tests/integration/run_sync.hpp"
#include "tests/integration/test_env.hpp"

namespace tessiva::test {

// An error kind's name, for readable failures.
inline const char* kind_name(ErrorKind k) {
    switch (k) {
        case ErrorKind::unspecified: return "unspecified";
        case ErrorKind::invalid_argument: return "invalid_argument";
        case ErrorKind::not_connected: return "not_connected";
        case ErrorKind::connection_lost: return "connection_lost";
        case ErrorKind::timeout: return "timeout";
        case ErrorKind::server: return "server";
        case ErrorKind::io: return "io";
    }
    return "?";
}

inline ConnectionConfig server_config(DbType db, const char* port_var = nullptr) {
    ConnectionConfig c;
    c.db_type = db;
    const bool pg = db == DbType::postgres;
    c.host = env_or_empty(pg ? "TESSIVA_PG_HOST" : "TESSIVA_MY_HOST");
    std::string port = env_or_empty(port_var ? port_var : (pg ? "TESSIVA_PG_PORT" : "TESSIVA_MY_PORT"));
    c.port = static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port));
    c.database = env_or_empty(pg ? "TESSIVA_PG_DB" : "TESSIVA_MY_DB");
    c.user = env_or_empty(pg ? "TESSIVA_PG_USER" : "TESSIVA_MY_USER");
    c.password = env_or_empty(pg ? "TESSIVA_PG_PASSWORD" : "TESSIVA_MY_PASSWORD");
    return c;
}

inline ConnectionConfig sqlite_config(const std::filesystem::path& file) {
    ConnectionConfig c;
    c.db_type = DbType::sqlite;
    c.database = file.string();
    return c;
}

// A temporary directory removed with the object.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/tessiva-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// An AppState with events collected, for calling command bodies directly.
struct CommandHarness {
    AppState state;
    AppHandle app;
    std::mutex events_lock;
    std::vector<std::pair<std::string, std::string>> events;

    CommandHarness() {
        app.emit = [this](const std::string& name, std::string payload) {
            std::lock_guard lk(events_lock);
            events.emplace_back(name, std::move(payload));
        };
    }
    CommandContext ctx() { return CommandContext{state, app}; }

    // Opens `config` and registers it under `id`; the error text on failure.
    Result<void> open(const std::string& id, const ConnectionConfig& config) {
        auto opened = run_sync(connect_db(config));
        if (!opened) return std::move(opened).take_error();
        auto shared = make_shared_connection(std::move(opened->connection));
        std::unique_lock lk(state.connections_lock);
        state.active_connections[id] = std::move(shared);
        return {};
    }
    // Log entries without their time stamps.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& e : state.get_logs()) out.push_back(e.substr(22));
        return out;
    }
};

// A case run on one engine (its parameter names the engine in `db`) over connection "c": the test
// server for PostgreSQL and MariaDB, a fresh SQLite file otherwise. `schema` is the name the page
// sends for the connection's own tables. A fixture that sets up more calls this SetUp first and
// stops when it skipped or failed.
template <class Param>
class OnEngine : public ::testing::TestWithParam<Param> {
protected:
    TempDir dir;
    CommandHarness h;
    std::string schema;

    void SetUp() override {
        const DbType db = this->GetParam().db;
        if (db == DbType::postgres) {
            TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
            ASSERT_TRUE(h.open("c", server_config(db)).ok());
            schema = "public";
        } else if (db == DbType::mysql) {
            TESSIVA_REQUIRE_ENV(port, "TESSIVA_MY_PORT");
            ASSERT_TRUE(h.open("c", server_config(db)).ok());
            schema = env_or_empty("TESSIVA_MY_DB");
        } else {
            ASSERT_TRUE(h.open("c", sqlite_config(dir.path / "engine.db")).ok());
            schema = "main";
        }
    }
    // Whether the base set-up left the case unable to go on.
    bool stopped() const { return this->IsSkipped() || this->HasFatalFailure(); }
};

}  // namespace tessiva::test
