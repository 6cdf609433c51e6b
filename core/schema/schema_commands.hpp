#pragma once
// The schema commands: their arguments and bodies (schema_commands.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/common/app_handle.hpp"
#include "core/connections/connection_commands.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Decoded arguments, one struct per argument shape (decoded in core/shell/command_args.cpp).
struct TableArgs { std::string connection_id, schema, table; };  // get_table_structure
struct RowCountArgs { std::string connection_id, schema, table; std::optional<bool> exact; };
struct RelationshipsArgs {
    std::string connection_id, schema, table;
    bool include_inbound = false;
    std::uint8_t depth = 0;
};

// Bodies; each answers the JSON text of its value or its error text.
awaitable<Answer> cmd_get_schema(CommandContext ctx, ConnectionIdArgs args);
awaitable<Answer> cmd_get_table_structure(CommandContext ctx, TableArgs args);
awaitable<Answer> cmd_get_table_row_count(CommandContext ctx, RowCountArgs args);
awaitable<Answer> cmd_get_table_relationships(CommandContext ctx, RelationshipsArgs args);

}  // namespace tessiva
