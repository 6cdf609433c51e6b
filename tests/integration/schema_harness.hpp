#pragma once
// Plumbing of the schema-command tests: calling a command through the dispatcher, running
// fixture statements on PostgreSQL and MariaDB, and a database name unique to this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/shell/dispatch.hpp"
#include "platform/pg/pg_c.hpp"
#include "tests/integration/db_support.hpp"

namespace tessiva::test {

// Calls `cmd` through handle_invoke and waits for its answer.
inline Result<std::string> call_command(CommandHarness& h, const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    bool handled = handle_invoke(h.ctx(), cmd, std::move(args), [p](Result<std::string> r) { p->set_value(std::move(r)); });
    if (!handled) return fail("not a command: " + cmd);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer within 60 s");
    return f.get();
}

// A name unique to this process and run: prefix + pid + random suffix.
inline std::string unique_name(const std::string& prefix) {
    std::random_device rd;
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 100000);
}

// Runs each statement on its own (the extended protocol takes one statement per call).
inline Result<void> pg_run_all(const PostgresClient& c, const std::vector<std::string>& statements) {
    for (auto& sql : statements) {
        auto r = pg_exec(c, sql);
        if (!r) return fail(sql + ": " + r.error());
    }
    return {};
}

// Opens a PostgreSQL session straight through the client (no background watcher needed here).
inline Result<PostgresClient> pg_open_config(const ConnectionConfig& config) {
    PgConnectSettings settings{config.host, config.port, config.database, config.user, config.password,
                               config.ssl_mode == SslMode::require};
    auto opened = pg_open(settings, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (auto* e = std::get_if<PgOpenError>(&opened)) return fail(e->message);
    return std::get<PostgresClient>(std::move(opened));
}

// Registers an open PostgreSQL session under `id`, as connect does.
inline Result<void> pg_register(CommandHarness& h, const std::string& id, const ConnectionConfig& config) {
    auto c = pg_open_config(config);
    if (!c) return std::move(c).take_error();
    auto shared = make_shared_connection(ActiveConnection{"", DbConnection{std::move(*c)}});
    std::unique_lock lk(h.state.connections_lock);
    h.state.active_connections[id] = std::move(shared);
    return {};
}

inline Result<void> my_run_all(const MySqlPool& pool, const std::vector<std::string>& statements) {
    auto lease = run_sync(mysql_acquire(pool));
    if (!lease) return std::move(lease).take_error();
    for (auto& sql : statements) {
        auto r = mysql_query_all(lease->get(), sql);
        if (!r) return fail(sql + ": " + r.error());
    }
    return {};
}

}  // namespace tessiva::test

namespace tessiva::test {

// Opens a MySQL pool on the non-TLS server and registers it under `id`; the pool too.
inline Result<MySqlPool> my_register(CommandHarness& h, const std::string& id) {
    auto c = server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS");
    MySqlOptions o{c.host, c.port, c.database, c.user, c.password, false};
    auto pool = run_sync(mysql_pool_create(std::move(o)));
    if (!pool) return std::move(pool).take_error();
    auto shared = make_shared_connection(ActiveConnection{"", DbConnection{*pool}});
    std::unique_lock lk(h.state.connections_lock);
    h.state.active_connections[id] = std::move(shared);
    return *pool;
}

// Opens an SQLite pool over `path` and registers it under `id`.
inline Result<void> sqlite_register(CommandHarness& h, const std::string& id, const std::string& path) {
    std::string p = path;
    auto pool = run_sync(sqlite_pool_create(std::move(p)));
    if (!pool) return std::move(pool).take_error();
    auto shared = make_shared_connection(ActiveConnection{"", DbConnection{*pool}});
    std::unique_lock lk(h.state.connections_lock);
    h.state.active_connections[id] = std::move(shared);
    return {};
}

}  // namespace tessiva::test
