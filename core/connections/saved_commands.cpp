// The saved-connection commands: thin layers over the store that add the form checks, the id and
// password rules, the `is_connected` flags and the activity-log lines.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/uuid.hpp"
#include "core/connections/store.hpp"
#include "core/common/app_state.hpp"
#include "core/connections/connection_commands.hpp"
#include "platform/credentials/credentials.hpp"

namespace tessiva {

namespace {

namespace asio = boost::asio;

void wipe_passwords(std::vector<ConnectionConfig>& configs) {
    for (auto& c : configs) credentials::wipe(c.password);
}

// The first failing form check, in the order the form shows its fields; nothing when all pass.
std::optional<std::string> check_fields(const ConnectionPayload& p) {
    // SQLite needs just a name and a file path. The port is not checked for any engine, and the
    // password is left to cmd_save_connection, which may take it from the saved entry.
    if (p.name.empty()) return "Connection name is required";
    if (p.db_type == DbType::sqlite) {
        if (p.database.empty()) return "Database file path is required";
        return std::nullopt;
    }
    if (p.host.empty()) return "Host is required";
    if (p.database.empty()) return "Database is required";
    if (p.user.empty()) return "User is required";
    return std::nullopt;
}

}  // namespace

awaitable<Answer> cmd_list_connections(CommandContext ctx, NoArgs) {
    const AppHandle& app = ctx.app;
    auto load = [&app] { return load_connections(app); };
    auto loaded = co_await runtime::offload(load);
    if (!loaded) co_return std::move(loaded).take_error();

    OrderedJson list = OrderedJson::array();
    {
        // Taken after the file work and held without a co_await inside, so changes to the registry
        // wait just while the list is built. The is_connected flags show the state at that moment;
        // a connection that is open but not saved is not listed.
        std::shared_lock lk(ctx.state.connections_lock);
        for (const auto& c : *loaded) {
            list.push_back(encode_connection_info(connection_info(c, ctx.state.active_connections.count(c.id) > 0)));
        }
    }
    wipe_passwords(*loaded);
    co_return to_json_text(list);
}

awaitable<Answer> cmd_save_connection(CommandContext ctx, SaveConnectionArgs args) {
    ConnectionPayload& p = args.payload;
    ctx.state.add_log("Saving connection: " + p.name);
    if (auto fault = check_fields(p)) co_return fail(*fault);

    std::string id;
    // An id from the page is reused as given. It has to be settled before the password rule below,
    // which searches the saved entries by id.
    if (p.id) {
        id = *p.id;
    } else {
        auto fresh = new_uuid_v4();
        if (!fresh) co_return std::move(fresh).take_error();
        id = std::move(*fresh);
    }

    const AppHandle& app = ctx.app;
    std::string password;
    // SQLite skips the look-up, so its password is taken as sent even when empty.
    if (!p.password.empty() || p.db_type == DbType::sqlite) {
        password = p.password;
    } else {
        // An empty password while editing keeps the one already saved under this id.
        auto load = [&app] { return load_connections(app); };
        auto loaded = co_await runtime::offload(load);
        if (!loaded) co_return std::move(loaded).take_error();
        // Kept apart from password because a saved password may itself be empty, which is
        // accepted. A new connection has a fresh UUID that matches no entry, so an empty password
        // for it ends in "Password is required".
        bool found = false;
        for (const auto& c : *loaded) {
            if (c.id == id) {
                password = c.password;
                found = true;
                break;
            }
        }
        // The one password needed has been copied by now; the wipe comes before the failure return
        // so that both ways out clear the loaded list.
        wipe_passwords(*loaded);
        if (!found) co_return fail("Password is required");
    }

    ConnectionConfig config = config_from_payload(p, id, std::move(password));
    // config carries the password from here on, so the payload's copy can go before the command
    // suspends.
    credentials::wipe(p.password);
    // The closure refers to config, which must therefore stay unchanged until the offloaded work
    // is done. The wipe follows directly, ahead of the result check, so a failed save clears the
    // password too.
    auto save = [&app, &config] { return save_connection_to_store(app, config); };
    auto saved = co_await runtime::offload(save);
    credentials::wipe(config.password);
    if (!saved) co_return std::move(saved).take_error();

    ctx.state.add_log("Connection saved successfully");
    co_return to_json_text(Json(*saved));
}

awaitable<Answer> cmd_delete_connection(CommandContext ctx, ConnectionIdArgs args) {
    const std::string& id = args.connection_id;
    ctx.state.add_log("Deleting connection: " + id);

    std::shared_ptr<SharedConnection> dropped;
    {
        // The connection leaves the registry before the file is touched: if the deletion from the
        // file then fails, the command reports the error but the connection is already
        // unregistered. An id that is not open is no error here.
        std::unique_lock lk(ctx.state.connections_lock);
        auto it = ctx.state.active_connections.find(id);
        if (it != ctx.state.active_connections.end()) {
            dropped = std::move(it->second);
            ctx.state.active_connections.erase(it);
        }
    }
    // The registry's share goes here, outside the lock: when no command still uses the
    // connection, it closes now.
    dropped.reset();

    const AppHandle& app = ctx.app;
    auto remove = [&app, &id] { return delete_connection_from_store(app, id); };
    auto deleted = co_await runtime::offload(remove);
    if (!deleted) co_return std::move(deleted).take_error();

    ctx.state.add_log("Connection deleted successfully");
    co_return std::string("true");
}

}  // namespace tessiva
