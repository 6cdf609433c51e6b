#pragma once
// The query, row-edit and export commands: their arguments and bodies (query_commands.cpp, edit_commands.cpp, export_commands.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/common/app_handle.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// Decoded arguments, one struct per argument shape (decoded in core/shell/command_args.cpp).
struct RunQueryArgs {
    std::string connection_id;
    std::string sql;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::string query_token;
};
struct RunQueryAllArgs { std::string connection_id; std::string sql; std::string query_token; };
struct CancelQueryArgs { std::string connection_id; std::string query_token; };
struct InsertRowArgs { std::string connection_id, schema, table; Json values; };  // values: object
struct UpdateRowArgs {
    std::string connection_id, schema, table, primary_key_column;
    Json primary_key_value;
    std::string column;
    Json new_value;
};
struct DeleteRowArgs { std::string connection_id, schema, table, primary_key_column; Json primary_key_value; };
struct ExportCsvArgs { Json rows; std::vector<std::string> columns; std::string path; };  // rows: array of arrays
struct ExportCsvChunkedArgs {
    std::string connection_id, sql, path;
    bool include_headers = false;
    std::optional<std::int64_t> total_rows;
    std::optional<std::string> export_id;
    std::optional<std::string> table_name;
};

// Bodies; each answers the JSON text of its value or its error text.
awaitable<Answer> cmd_run_query(CommandContext ctx, RunQueryArgs args);
awaitable<Answer> cmd_run_query_all(CommandContext ctx, RunQueryAllArgs args);
awaitable<Answer> cmd_cancel_query(CommandContext ctx, CancelQueryArgs args);
awaitable<Answer> cmd_insert_row(CommandContext ctx, InsertRowArgs args);
awaitable<Answer> cmd_update_row(CommandContext ctx, UpdateRowArgs args);
awaitable<Answer> cmd_delete_row(CommandContext ctx, DeleteRowArgs args);
awaitable<Answer> cmd_export_csv(CommandContext ctx, ExportCsvArgs args);
awaitable<Answer> cmd_export_csv_chunked(CommandContext ctx, ExportCsvChunkedArgs args);

}  // namespace tessiva
