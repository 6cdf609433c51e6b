/*
 * Opens a PostgreSQL, MySQL or SQLite connection and reads the server's version before reporting
 * success, so an OpenedConnection has already answered one statement. PostgreSQL is opened by a
 * blocking job under a single deadline and then gets a background watcher; the other two await a
 * pool and run their query on it. Failures come back as an Error whose text mostly names the step
 * that failed.
 */
#include "core/connections/connect_db.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/utf8.hpp"
#include "core/common/logging.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto PG_OPEN_LIMIT = std::chrono::seconds(10);
constexpr auto PG_WATCH_INTERVAL = std::chrono::milliseconds(500);

// Decodes the code points of `s`; a byte that does not start well-formed UTF-8 counts as itself.
template <class F>
void for_each_code_point(std::string_view s, F f) {
    // Each pass advances by at least one byte, so malformed input cannot stall the loop: for the
    // bytes 61 FF 62, f gets 0x61, 0xFF and 0x62.
    for (std::size_t i = 0; i < s.size();) {
        auto step = decode_utf8(s, i);
        f(step.valid ? step.code_point : char32_t{static_cast<unsigned char>(s[i])});
        i += step.valid ? step.length : 1;
    }
}

Error pg_timeout(SslMode m) {
    return fail(ErrorKind::timeout, std::string(m == SslMode::require ? PG_TIMEOUT_TEXT_REQUIRE : PG_TIMEOUT_TEXT_DISABLE));
}

// A set client means success, with version filled in; otherwise error holds the reason.
struct PgOpenOutcome {
    std::optional<PostgresClient> client;
    std::string version;
    Error error;
};

// Connect, authenticate and read the version, all before one deadline. Blocking.
PgOpenOutcome open_postgres_blocking(const ConnectionConfig& config) {
    PgOpenOutcome out;
    // Shared by the open and the version query: if connecting takes 7 seconds, the query has 3
    // left.
    auto deadline = clock::now() + PG_OPEN_LIMIT;
    std::variant<PostgresClient, PgOpenError> opened = [&] {
        std::string conninfo = build_pg_conn_string(config);  // dropped at the end of this scope
        return pg_open(conninfo, config.ssl_mode == SslMode::require, deadline);
    }();
    // A server's message passes through unchanged, a client-side one gains a prefix, and a timeout
    // is replaced by the text for the SSL mode.
    if (auto* e = std::get_if<PgOpenError>(&opened)) {
        switch (e->kind) {
            case PgOpenFailure::server: out.error = fail(e->error_kind, e->message); break;
            case PgOpenFailure::client: out.error = fail(e->error_kind, "Connection failed: " + e->message); break;
            case PgOpenFailure::timeout: out.error = pg_timeout(config.ssl_mode); break;
        }
        return out;
    }
    PostgresClient client = std::get<PostgresClient>(std::move(opened));
    CollectedRows version;
    // The prefixes stay empty because the failure branch below adds its own. ALL_ROWS lets the row
    // count check notice a surplus row.
    StatementRun run{"SELECT version()", {}, ALL_ROWS, "", ""};
    auto r = pg_run_wait(client, std::move(run), collect_rows(version), deadline);
    if (!r) {
        // The clock decides: any failure seen at or after the deadline is reported as a timeout,
        // whatever the error says; an earlier one keeps its own text behind the prefix.
        out.error = clock::now() >= deadline ? pg_timeout(config.ssl_mode) : prefixed("Failed to get version: ", std::move(r).take_error());
        return out;  // the session closes with `client`
    }
    if (version.rows.size() != 1) {
        out.error = fail("Failed to get version: query returned " + std::to_string(version.rows.size()) + " rows, expected one");
        return out;
    }
    const auto& row = version.rows.front();
    // Null for a row without columns as well as for a value that is not a string.
    const auto* text = row.empty() ? nullptr : std::get_if<std::string>(&row.front());
    if (!text) {
        out.error = fail("Failed to get version: the version value is not text");
        return out;
    }
    out.version = *text;
    out.client = std::move(client);
    return out;
}

runtime::awaitable<Result<OpenedConnection>> connect_postgres(const ConnectionConfig& config) {
    auto copy = std::make_shared<ConnectionConfig>(config);
    auto job = [copy]() { return open_postgres_blocking(*copy); };
    PgOpenOutcome out = co_await runtime::offload(job);
    if (!out.client) co_return std::move(out.error);
    // Taken before the client is moved into the answer. Being weak, it lets the watcher run
    // without keeping the session open.
    std::weak_ptr<PgSession> weak = out.client->session;
    runtime::spawn(drive_pg_connection(weak));
    co_return OpenedConnection{ActiveConnection{std::move(out.version), DbConnection{std::move(*out.client)}}};
}

runtime::awaitable<Result<OpenedConnection>> connect_mysql(const ConnectionConfig& config) {
    MySqlOptions o{config.host, config.port, config.database, config.user, config.password,
                   config.ssl_mode == SslMode::require};
    auto pool = co_await mysql_pool_create(std::move(o));
    if (!pool) co_return prefixed("MySQL connection failed: ", std::move(pool).take_error());
    auto answer = std::make_shared<CollectedRows>();
    StatementRun run;
    run.sql = "SELECT VERSION()";
    // Both prefixes are the same, so the caller sees one wording whether preparing or running
    // fails.
    run.prepare_prefix = "Failed to get version: ";
    run.run_prefix = "Failed to get version: ";
    auto ran = co_await mysql_run(*pool, std::move(run), collect_rows(*answer));
    if (!ran) co_return std::move(ran).take_error();
    const std::string* version = nullptr;
    if (!answer->rows.empty() && !answer->rows[0].empty()) version = std::get_if<std::string>(&answer->rows[0][0]);
    if (!version) co_return fail("Failed to get version: no version row");
    co_return OpenedConnection{ActiveConnection{*version, DbConnection{std::move(*pool)}}};
}

runtime::awaitable<Result<OpenedConnection>> connect_sqlite(const ConnectionConfig& config) {
    auto pool = co_await sqlite_pool_create(config.database);
    if (!pool) co_return prefixed("SQLite connection failed: ", std::move(pool).take_error());
    const std::string prefix = "Failed to get version: ";
    CollectedRows version;
    // One row is enough here, so the limit is 1 and only an empty result needs a check.
    StatementRun run{"SELECT sqlite_version()", {}, 1, prefix, prefix};
    auto ran = co_await sqlite_run(*pool, std::move(run), collect_rows(version));
    if (!ran) co_return std::move(ran).take_error();
    if (version.rows.empty()) co_return fail(prefix + "no version row");
    const auto* text = version.rows.front().empty() ? nullptr : std::get_if<std::string>(&version.rows.front().front());
    if (!text) co_return fail(prefix + "the version value is not text");
    co_return OpenedConnection{ActiveConnection{*text, DbConnection{std::move(*pool)}}};
}

}  // namespace

// Quotes a value for a libpq connection string only when needed: an empty one becomes '', and it's
// becomes 'it\'s'. Without quotes, a space would end the value and the rest would be read as
// another setting.
std::string escape_conn_string_value(std::string_view value) {
    bool quote = value.empty();
    if (!quote) {
        for_each_code_point(value, [&](char32_t c) {
            if (c == U'\'' || c == U'\\' || is_unicode_space(c)) quote = true;
        });
    }
    if (!quote) return std::string(value);
    std::string out;
    out.reserve(value.size() + 8);
    out += '\'';
    // Going byte by byte is enough here, since in UTF-8 a quote or backslash byte never occurs
    // inside a longer character.
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    out += '\'';
    return out;
}

// The text values are escaped; the port is a number and needs none. The result holds the password
// in plain text, so it must not reach a log or an error message.
std::string build_pg_conn_string(const ConnectionConfig& c) {
    std::string s;
    s += "host=" + escape_conn_string_value(c.host);
    s += " port=" + std::to_string(c.port);
    s += " dbname=" + escape_conn_string_value(c.database);
    s += " user=" + escape_conn_string_value(c.user);
    s += " password=" + escape_conn_string_value(c.password);
    // In seconds, the same length as PG_OPEN_LIMIT.
    s += " connect_timeout=10";
    return s;
}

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
    // Reached only when db_type holds none of the three values above.
    co_return fail("unknown database type");
}

// Probes the session after each pause until it is released or found broken. A lost connection is
// logged once and ends the watch; nothing is reconnected or removed here.
runtime::awaitable<void> drive_pg_connection(std::weak_ptr<PgSession> session) {
    for (;;) {
        co_await runtime::sleep_for(PG_WATCH_INTERVAL);
        std::optional<std::string> gone;
        {
            // The strong reference lasts only for this block. Held across the sleep, it would keep
            // a session open after its last user let go.
            auto s = session.lock();
            if (!s) co_return;  // released: the session closed normally
            gone = pg_probe_idle(*s);
        }
        if (gone) {
            log_db_error("Connection error: " + *gone);
            co_return;
        }
    }
}

}  // namespace tessiva
