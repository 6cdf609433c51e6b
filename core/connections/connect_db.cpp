/*
 * Proves a new connection usable before handing it out: a handle is returned only after the server
 * or library has answered a version query. connect_db picks the engine's function; each one opens
 * a client or pool, collects the version rows, checks that the first value is text and moves the
 * handle into the OpenedConnection. A failure at any step returns an error, and the local client
 * or pool goes out of scope with it. Only the PostgreSQL path carries its own deadline through
 * both steps.
 */
#include "core/connections/connect_db.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/common/logging.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto PG_OPEN_LIMIT = std::chrono::seconds(10);

// The hint depends on the mode that was tried: advice to switch to Require is of no use to someone
// who already did.
Error pg_timeout(SslMode m) {
    return fail(ErrorKind::timeout, std::string(m == SslMode::require ? PG_TIMEOUT_TEXT_REQUIRE : PG_TIMEOUT_TEXT_DISABLE));
}

// Connect, authenticate and read the version, all before one deadline.
runtime::awaitable<Result<OpenedConnection>> connect_postgres(const ConnectionConfig& config) {
    // One absolute point in time serves both steps, so they share the ten seconds: if opening
    // takes 7 s, the version query has 3 s left.
    const auto deadline = clock::now() + PG_OPEN_LIMIT;
    const SslMode ssl_mode = config.ssl_mode;
    // Shared between this coroutine and the closure, so clearing it inside the closure also
    // empties what this frame still points to while it waits for the version.
    auto settings = std::make_shared<PgConnectSettings>(
        PgConnectSettings{config.host, config.port, config.database, config.user, config.password,
                          ssl_mode == SslMode::require});
    auto open = [settings, deadline]() {
        auto opened = pg_open(*settings, deadline);
        *settings = {};  // the password goes as soon as the open has used it
        return opened;
    };
    std::variant<PostgresClient, PgOpenError> opened = co_await runtime::offload(std::move(open));
    if (auto* e = std::get_if<PgOpenError>(&opened)) {
        // Server messages pass through unchanged, client-side failures get a prefix, and a timeout
        // is replaced by the text for the mode tried.
        switch (e->kind) {
            case PgOpenFailure::server: co_return fail(e->error_kind, e->message);
            case PgOpenFailure::client: co_return fail(e->error_kind, "Connection failed: " + e->message);
            case PgOpenFailure::timeout: co_return pg_timeout(ssl_mode);
        }
    }
    PostgresClient client = std::get<PostgresClient>(std::move(opened));
    CollectedRows version;
    // Both prefixes stay empty because the failure branch below adds its own; setting them here
    // too would double the text.
    StatementRun run{"SELECT version()", {}, ALL_ROWS, "", ""};
    auto r = co_await pg_run_until(client, std::move(run), collect_rows(version), deadline);
    if (!r) {
        // The session closes with `client`.
        if (clock::now() >= deadline) co_return pg_timeout(ssl_mode);
        co_return prefixed("Failed to get version: ", std::move(r).take_error());
    }
    if (version.rows.size() != 1)
        co_return fail("Failed to get version: query returned " + std::to_string(version.rows.size()) + " rows, expected one");
    // An empty row, a null or a non-text value all end as a null pointer here and share one error.
    const auto& row = version.rows.front();
    const auto* text = row.empty() ? nullptr : std::get_if<std::string>(&row.front());
    if (!text) co_return fail("Failed to get version: the version value is not text");
    std::string server_version = *text;
    // Started only once the version has been read, so failures during opening are returned to the
    // caller and not logged here as a lost connection.
    pg_watch_idle(client, [](std::string gone) { log_db_error("Connection error: " + gone); });
    co_return OpenedConnection{ActiveConnection{std::move(server_version), DbConnection{std::move(client)}}};
}

runtime::awaitable<Result<OpenedConnection>> connect_mysql(const ConnectionConfig& config) {
    MySqlOptions o{config.host, config.port, config.database, config.user, config.password,
                   config.ssl_mode == SslMode::require};
    auto pool = co_await mysql_pool_create(std::move(o));
    if (!pool) co_return prefixed("MySQL connection failed: ", std::move(pool).take_error());
    auto answer = std::make_shared<CollectedRows>();
    StatementRun run;
    run.sql = "SELECT VERSION()";
    run.prepare_prefix = "Failed to get version: ";
    run.run_prefix = "Failed to get version: ";
    auto ran = co_await mysql_run(*pool, std::move(run), collect_rows(*answer));
    // Passed on without prefixed(), since the run already carries the prefix for both preparing
    // and running.
    if (!ran) co_return std::move(ran).take_error();
    const std::string* version = nullptr;
    if (!answer->rows.empty() && !answer->rows[0].empty()) version = std::get_if<std::string>(&answer->rows[0][0]);
    if (!version) co_return fail("Failed to get version: no version row");
    co_return OpenedConnection{ActiveConnection{*version, DbConnection{std::move(*pool)}}};
}

runtime::awaitable<Result<OpenedConnection>> connect_sqlite(const ConnectionConfig& config) {
    // Only the database field is used for SQLite; host, port, user, password and ssl_mode have no
    // effect.
    auto pool = co_await sqlite_pool_create(config.database);
    if (!pool) co_return prefixed("SQLite connection failed: ", std::move(pool).take_error());
    const std::string prefix = "Failed to get version: ";
    CollectedRows version;
    StatementRun run{"SELECT sqlite_version()", {}, 1, prefix, prefix};
    auto ran = co_await sqlite_run(*pool, std::move(run), collect_rows(version));
    if (!ran) co_return std::move(ran).take_error();
    if (version.rows.empty()) co_return fail(prefix + "no version row");
    const auto* text = version.rows.front().empty() ? nullptr : std::get_if<std::string>(&version.rows.front().front());
    if (!text) co_return fail(prefix + "the version value is not text");
    co_return OpenedConnection{ActiveConnection{*text, DbConnection{std::move(*pool)}}};
}

}  // namespace

// The engine functions keep a reference to the config across their waits, so the caller must keep
// it alive until this has finished.
runtime::awaitable<Result<OpenedConnection>> connect_db(const ConnectionConfig& config) {
    switch (config.db_type) {
        case DbType::postgres: {
        auto r_ = co_await connect_postgres(config);
        co_return r_;
    }
        case DbType::mysql: {
        auto r_ = co_await connect_mysql(config);
        co_return r_;
    }
        case DbType::sqlite: {
        auto r_ = co_await connect_sqlite(config);
        co_return r_;
    }
    }
    // Reached only if db_type holds a value outside the three enumerators.
    co_return fail("unknown database type");
}

}  // namespace tessiva
