#pragma once
// Shared integration-test plumbing: run a coroutine to completion, settings of the test servers,
// and opening a connection straight into an AppState's registry (bypassing the saved store).
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iterator>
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

// The whole content of file `p` ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the entries of `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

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

}  // namespace tessiva::test
