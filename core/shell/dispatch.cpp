/*
 * Finds the code for a command name and passes its answer to the reply callback. handle_invoke
 * answers the log and installation commands itself and looks the others up in task_commands, whose
 * entries are instances of decode_and_run. A command found there is spawned through run_task,
 * which awaits decoding and body and then calls reply. Such work can go on after handle_invoke has
 * returned, so the task owns its name and arguments.
 */
#include "core/shell/dispatch.hpp"

#include <exception>
#include <map>

#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "core/shell/install_check.hpp"

namespace tessiva {

namespace {

using TaskEntry = awaitable<Answer> (*)(CommandContext, std::string, Json);

// Decodes the arguments, then runs the body; a decoding failure ends the task before the body.
template <class Args, awaitable<Answer> (*Body)(CommandContext, Args)>
awaitable<Answer> decode_and_run(CommandContext ctx, std::string name, Json args) {
    auto decoded = decode_args<Args>(name, args);
    if (!decoded) co_return std::move(decoded).take_error();
    auto result = co_await Body(ctx, std::move(decoded).value());
    co_return result;
}

// Built once, on first use, and constant afterwards. Args and Body are template parameters of
// decode_and_run, so all its instances share the TaskEntry signature and fit one table.
// std::less<> lets find take a string_view without building a string.
const std::map<std::string, TaskEntry, std::less<>>& task_commands() {
    static const std::map<std::string, TaskEntry, std::less<>> table = {
        {"connect", decode_and_run<ConnectionIdArgs, &cmd_connect>},
        {"test_connection", decode_and_run<TestConnectionArgs, &cmd_test_connection>},
        {"disconnect", decode_and_run<ConnectionIdArgs, &cmd_disconnect>},
        {"list_connections", decode_and_run<NoArgs, &cmd_list_connections>},
        {"save_connection", decode_and_run<SaveConnectionArgs, &cmd_save_connection>},
        {"delete_connection", decode_and_run<ConnectionIdArgs, &cmd_delete_connection>},
        {"run_query", decode_and_run<RunQueryArgs, &cmd_run_query>},
        {"run_query_all", decode_and_run<RunQueryAllArgs, &cmd_run_query_all>},
        {"cancel_query", decode_and_run<CancelQueryArgs, &cmd_cancel_query>},
        {"insert_row", decode_and_run<InsertRowArgs, &cmd_insert_row>},
        {"update_row", decode_and_run<UpdateRowArgs, &cmd_update_row>},
        {"delete_row", decode_and_run<DeleteRowArgs, &cmd_delete_row>},
        {"export_csv", decode_and_run<ExportCsvArgs, &cmd_export_csv>},
        {"export_csv_chunked", decode_and_run<ExportCsvChunkedArgs, &cmd_export_csv_chunked>},
        {"get_schema", decode_and_run<ConnectionIdArgs, &cmd_get_schema>},
        {"get_table_structure", decode_and_run<TableArgs, &cmd_get_table_structure>},
        {"get_table_row_count", decode_and_run<RowCountArgs, &cmd_get_table_row_count>},
        {"get_table_relationships", decode_and_run<RelationshipsArgs, &cmd_get_table_relationships>},
    };
    return table;
}

std::string logs_json(const AppState& state) {
    Json arr = Json::array();
    for (auto& e : state.get_logs()) arr.push_back(std::move(e));
    return to_json_text(arr);
}

// Parameters, not lambda captures: a coroutine's frame must own what it uses.
awaitable<void> run_task(TaskEntry entry, CommandContext ctx, std::string name, Json args, Reply reply) {
    Answer answer = fail("internal error");
    // A throw from the decoder or the body becomes an error answer, so reply is still reached.
    // reply itself stays outside the try, so an exception from it cannot lead to a second call.
    try {
        answer = co_await entry(ctx, std::move(name), std::move(args));
    } catch (const std::exception& e) {
        answer = fail(std::string("internal error: ") + e.what());
    } catch (...) {
        answer = fail("internal error");
    }
    reply(std::move(answer));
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
        // The answer is JSON text, so this is a JSON null, not an empty reply.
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
    // reply has not been called at this point, which leaves the answer for an unknown name to the
    // caller.
    if (it == table.end()) return false;

    // command is copied into a string because the text behind the view may be gone by the time the
    // task runs.
    runtime::spawn(run_task(it->second, ctx, std::string(command), std::move(args), std::move(reply)));
    return true;
}

}  // namespace tessiva
