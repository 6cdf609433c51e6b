#pragma once
// The session and saved-connection commands: their arguments and bodies (session_commands.cpp, saved_commands.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/common/app_handle.hpp"
#include "core/connections/model.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Decoded arguments, one struct per argument shape (decoded in core/shell/command_args.cpp).
struct NoArgs {};
struct ConnectionIdArgs { std::string connection_id; };                 // connect, disconnect, delete_connection, get_schema
struct TestConnectionArgs { ConnectionPayload config; };
struct SaveConnectionArgs { ConnectionPayload payload; };

// Bodies; each answers the JSON text of its value or its error text.
awaitable<Answer> cmd_connect(CommandContext ctx, ConnectionIdArgs args);
awaitable<Answer> cmd_test_connection(CommandContext ctx, TestConnectionArgs args);
awaitable<Answer> cmd_disconnect(CommandContext ctx, ConnectionIdArgs args);
awaitable<Answer> cmd_list_connections(CommandContext ctx, NoArgs args);
awaitable<Answer> cmd_save_connection(CommandContext ctx, SaveConnectionArgs args);
awaitable<Answer> cmd_delete_connection(CommandContext ctx, ConnectionIdArgs args);

}  // namespace tessiva
