#include "core/shell/dispatch.hpp"

#include <exception>
#include <map>

#include "core/shell/app_state.hpp"
#include "core/shell/commands.hpp"
#include "core/shell/install_check.hpp"

namespace tessiva {

namespace {

using TaskEntry = std::function<awaitable<Answer>(CommandContext, std::string_view, const Json&)>;

template <class Args>
TaskEntry task(awaitable<Answer> (*body)(CommandContext, Args)) {
    return [body](CommandContext ctx, std::string_view name, const Json& args) -> awaitable<Answer> {
        auto decoded = decode_args<Args>(name, args);
        if (!decoded) co_return std::move(decoded).take_error();
        co_return co_await body(ctx, std::move(decoded).value());
    };
}

const std::map<std::string, TaskEntry, std::less<>>& task_commands() {
    static const std::map<std::string, TaskEntry, std::less<>> table = {
        {"connect", task(&cmd_connect)},
        {"test_connection", task(&cmd_test_connection)},
        {"disconnect", task(&cmd_disconnect)},
        {"list_connections", task(&cmd_list_connections)},
        {"save_connection", task(&cmd_save_connection)},
        {"delete_connection", task(&cmd_delete_connection)},
        {"run_query", task(&cmd_run_query)},
        {"run_query_all", task(&cmd_run_query_all)},
        {"cancel_query", task(&cmd_cancel_query)},
        {"insert_row", task(&cmd_insert_row)},
        {"update_row", task(&cmd_update_row)},
        {"delete_row", task(&cmd_delete_row)},
        {"export_csv", task(&cmd_export_csv)},
        {"export_csv_chunked", task(&cmd_export_csv_chunked)},
        {"get_schema", task(&cmd_get_schema)},
        {"get_table_structure", task(&cmd_get_table_structure)},
        {"get_table_row_count", task(&cmd_get_table_row_count)},
        {"get_table_relationships", task(&cmd_get_table_relationships)},
    };
    return table;
}

std::string logs_json(const AppState& state) {
    Json arr = Json::array();
    for (auto& e : state.get_logs()) arr.push_back(std::move(e));
    return to_json_text(arr);
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

bool handle_invoke(CommandContext ctx, std::string_view command, Json args, Reply reply) {
    if (command == "get_logs") {
        reply(logs_json(ctx.state));
        return true;
    }
    if (command == "clear_logs") {
        ctx.state.clear_logs();
        reply(std::string("null"));
        return true;
    }
    if (command == "check_installation_status") {
        auto status = check_installation_status();
        if (status) reply(to_json_text(encode_installation_status(*status)));
        else reply(std::move(status).take_error());
        return true;
    }
    const auto& table = task_commands();
    auto it = table.find(command);
    if (it == table.end()) return false;

    runtime::spawn([entry = it->second, ctx, name = std::string(command), args = std::move(args),
                    reply = std::move(reply)]() -> awaitable<void> {
        Answer answer = fail("internal error");
        try {
            answer = co_await entry(ctx, name, args);
        } catch (const std::exception& e) {
            answer = fail(std::string("internal error: ") + e.what());
        } catch (...) {
            answer = fail("internal error");
        }
        reply(std::move(answer));
    }());
    return true;
}

}  // namespace tessiva
