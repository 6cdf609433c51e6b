#pragma once
// The bodies of the task commands. Each answers the JSON text of its value or its error text;
// the dispatcher has already decoded the arguments. Bodies live in their areas' folders.
#include <string>

#include "base/result.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/command_args.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

using Answer = Result<std::string>;  // JSON text of the answer
using runtime::awaitable;

// core/connections/session_commands.cpp
awaitable<Answer> cmd_connect(CommandContext ctx, ConnectionIdArgs args);
awaitable<Answer> cmd_test_connection(CommandContext ctx, TestConnectionArgs args);
awaitable<Answer> cmd_disconnect(CommandContext ctx, ConnectionIdArgs args);
// core/connections/saved_commands.cpp
awaitable<Answer> cmd_list_connections(CommandContext ctx, NoArgs args);
awaitable<Answer> cmd_save_connection(CommandContext ctx, SaveConnectionArgs args);
awaitable<Answer> cmd_delete_connection(CommandContext ctx, ConnectionIdArgs args);
// core/query/query_commands.cpp
awaitable<Answer> cmd_run_query(CommandContext ctx, RunQueryArgs args);
awaitable<Answer> cmd_run_query_all(CommandContext ctx, RunQueryAllArgs args);
awaitable<Answer> cmd_cancel_query(CommandContext ctx, CancelQueryArgs args);
// core/query/edit_commands.cpp
awaitable<Answer> cmd_insert_row(CommandContext ctx, InsertRowArgs args);
awaitable<Answer> cmd_update_row(CommandContext ctx, UpdateRowArgs args);
awaitable<Answer> cmd_delete_row(CommandContext ctx, DeleteRowArgs args);
// core/query/export_commands.cpp
awaitable<Answer> cmd_export_csv(CommandContext ctx, ExportCsvArgs args);
awaitable<Answer> cmd_export_csv_chunked(CommandContext ctx, ExportCsvChunkedArgs args);
// core/schema/schema_commands.cpp
awaitable<Answer> cmd_get_schema(CommandContext ctx, ConnectionIdArgs args);
awaitable<Answer> cmd_get_table_structure(CommandContext ctx, TableArgs args);
awaitable<Answer> cmd_get_table_row_count(CommandContext ctx, RowCountArgs args);
awaitable<Answer> cmd_get_table_relationships(CommandContext ctx, RelationshipsArgs args);

}  // namespace tessiva
