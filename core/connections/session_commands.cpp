/*
 * Runs the connect, test and disconnect commands as coroutines and reports how they go.
 * cmd_connect loads the saved settings, opens the database and puts the connection in the registry
 * under its id; cmd_test_connection opens one from the given settings and lets it go;
 * cmd_disconnect takes an entry out of the registry. A database that can't be opened is an
 * ordinary answer with ok false, whereas a failed load or an unknown id fails cmd_connect itself.
 * The registry is touched under connections_lock, and connections leaving it are released after
 * that lock is dropped.
 */
#include <mutex>

#include "core/connections/connect_db.hpp"
#include "core/connections/connect_progress.hpp"
#include "core/connections/store.hpp"
#include "core/common/app_state.hpp"
#include "core/connections/connection_commands.hpp"
#include "platform/credentials/credentials.hpp"

namespace tessiva {

namespace {

// A null pointer is written as JSON null, so the answer has all three members whether the command
// succeeded or not.
std::string connect_result_text(bool ok, const std::string* version, const std::string* error) {
    OrderedJson o = OrderedJson::object();
    o["ok"] = ok;
    o["server_version"] = version ? OrderedJson(*version) : OrderedJson(nullptr);
    o["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
    return to_json_text(o);
}

// Wipes the opened passwords of loaded connections when the command is done with them, on
// every way out.
struct PasswordsWipe {
    std::vector<ConnectionConfig>& configs;
    ~PasswordsWipe() {
        for (auto& c : configs) credentials::wipe(c.password);
    }
};

}  // namespace

std::string connection_progress_text(std::string_view phase, std::string_view message, std::uint8_t percent) {
    OrderedJson o = OrderedJson::object();
    o["phase"] = std::string(phase);
    o["message"] = std::string(message);
    o["percent"] = percent;
    return to_json_text(o);
}

void emit_progress(const AppHandle& app, std::string_view phase, std::string_view message, std::uint8_t percent) {
    // Without an emitter the event is dropped, and the commands run on as usual.
    if (!app.emit) return;
    try {
        app.emit("connection-progress", connection_progress_text(phase, message, percent));
    } catch (...) {
        // A lost event never fails the caller.
    }
}

awaitable<Answer> cmd_connect(CommandContext ctx, ConnectionIdArgs args) {
    // The arguments are taken by value and live in the coroutine frame, so this reference stays
    // valid across each co_await.
    const std::string& id = args.connection_id;
    ctx.state.add_log("Connecting to connection: " + id);
    emit_progress(ctx.app, "init", "Loading connection config...", 10);

    const AppHandle& app = ctx.app;
    auto load = [&app] { return load_connections(app); };
    auto loaded = co_await runtime::offload(load);
    if (!loaded) co_return std::move(loaded).take_error();
    // Declared after `loaded`, so it is destroyed first and the strings it wipes still exist.
    // `config` below points into the same vector, which must not change while the pointer is in
    // use.
    PasswordsWipe wipe_loaded{*loaded};
    const ConnectionConfig* config = nullptr;
    for (const auto& c : *loaded) {
        if (c.id == id) {
            config = &c;
            break;
        }
    }
    if (!config) co_return fail("Connection not found");

    std::string engine(db_type_display(config->db_type));
    // Only the reported phase differs here; connect_db gets the same config either way.
    if (config->ssl_mode == SslMode::require)
        emit_progress(ctx.app, "tls", "Establishing TLS connection to " + engine + "...", 30);
    else
        emit_progress(ctx.app, "connecting", "Connecting to " + engine + "...", 30);

    auto opened = co_await connect_db(*config);
    if (!opened) {
        const std::string& e = opened.error();
        emit_progress(ctx.app, "error", "Connection failed: " + e, 0);
        ctx.state.add_log("Connection failed: " + e);
        co_return connect_result_text(false, nullptr, &e);
    }
    emit_progress(ctx.app, "auth", "Authentication successful", 70);
    // Copied now because the connection is moved away below, and the answer still needs the
    // version.
    std::string version = opened->connection.server_version;

    auto shared = make_shared_connection(std::move(opened->connection));
    std::shared_ptr<SharedConnection> older;  // released after the lock: its close only starts there
    {
        // Nothing in this block awaits, so the lock is never held across a suspension. The entry
        // is in the registry before "complete" is sent.
        std::unique_lock lk(ctx.state.connections_lock);
        // For a new id this creates an empty slot, so `older` ends up null. On a reconnect it
        // takes the earlier connection, which stays open while another command still shares it.
        auto& slot = ctx.state.active_connections[id];
        older = std::exchange(slot, std::move(shared));
        emit_progress(ctx.app, "complete", "Connected!", 100);
        ctx.state.add_log("Connected successfully: " + version);
    }
    older.reset();
    co_return connect_result_text(true, &version, nullptr);
}

awaitable<Answer> cmd_test_connection(CommandContext ctx, TestConnectionArgs args) {
    const ConnectionPayload& p = args.config;
    ctx.state.add_log("Testing connection to " + p.host + ":" + std::to_string(p.port) + "/" + p.database);
    // Bad settings are answered as a failed test, with ok false and the reason, and no connection
    // is tried.
    if (auto invalid = validate_test_payload(p)) co_return connect_result_text(false, nullptr, &*invalid);

    ConnectionConfig config = config_from_payload(p, std::string(), p.password);
    auto opened = co_await connect_db(config);
    if (!opened) {
        const std::string& e = opened.error();
        ctx.state.add_log("Connection test failed: " + e);
        co_return connect_result_text(false, nullptr, &e);
    }
    std::string version = opened->connection.server_version;
    ctx.state.add_log("Connection test successful: " + version);
    {
        OpenedConnection done = std::move(*opened);  // released here: the session or pool closes
    }
    co_return connect_result_text(true, &version, nullptr);
}

awaitable<Answer> cmd_disconnect(CommandContext ctx, ConnectionIdArgs args) {
    ctx.state.add_log("Disconnecting: " + args.connection_id);
    std::shared_ptr<SharedConnection> removed;
    {
        std::unique_lock lk(ctx.state.connections_lock);
        auto it = ctx.state.active_connections.find(args.connection_id);
        // An id that isn't connected is no failure: nothing is erased and the answer is still
        // true.
        if (it != ctx.state.active_connections.end()) {
            removed = std::move(it->second);
            ctx.state.active_connections.erase(it);
        }
        ctx.state.add_log("Disconnected successfully");
    }
    // Gives up the registry's share only; a command still using the connection keeps it open until
    // it lets go.
    removed.reset();
    co_return std::string("true");
}

// Answers the first problem found, or nullopt. SQLite needs just a file path; for the other
// engines the host is tested first, so with both fields empty the answer is "Host is required".
std::optional<std::string> validate_test_payload(const ConnectionPayload& p) {
    if (p.db_type == DbType::sqlite) {
        if (p.database.empty()) return std::string("Database file path is required");
        return std::nullopt;
    }
    if (p.host.empty()) return std::string("Host is required");
    if (p.database.empty()) return std::string("Database is required");
    return std::nullopt;
}

}  // namespace tessiva
