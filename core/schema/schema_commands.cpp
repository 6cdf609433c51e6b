#include <string>

#include "core/connections/locked_connection.hpp"
#include "core/connections/with_session.hpp"
#include "core/schema/relationships.hpp"
#include "core/schema/row_count.hpp"
#include "core/schema/schema_json.hpp"
#include "core/schema/schema_tree.hpp"
#include "core/schema/table_structure.hpp"
#include "core/common/app_state.hpp"
#include "core/schema/schema_commands.hpp"

namespace tessiva {

namespace {

// The loading and the complete message share this event name and differ in their payload.
const char* SCHEMA_PROGRESS = "schema-progress";

// std::to_string would print a bool as 1 or 0; the log line wants words.
const char* bool_word(bool b) { return b ? "true" : "false"; }

}  // namespace

// The "complete" event follows a successful load. On failure the returned error is the end signal,
// so a listener that shows progress has to handle both.
awaitable<Answer> cmd_get_schema(CommandContext ctx, ConnectionIdArgs args) {
    ctx.state.add_log("Loading schema for: " + args.connection_id);
    ctx.emit(SCHEMA_PROGRESS, schema_progress_payload("loading", "Loading database schema..."));

    auto held = co_await lock_connection(ctx.state, args.connection_id);
    if (!held) co_return std::move(held).take_error();

    // Copy the engine handle: the loaders take it by value and the held keeps the mutex.
    DbConnection db = held->db();
    auto loaded = co_await on_engine(
        db, [](const PostgresClient& client) { return load_schema(client); },
        [](const MySqlPool& pool) { return load_schema_mysql(pool); },
        [](const SqlitePool& pool) { return load_schema_sqlite(pool); });
    if (!loaded) co_return std::move(loaded).take_error();

    // The count is taken while loaded still holds the schemas; the last line moves them out.
    std::string n = std::to_string(loaded->size());
    ctx.state.add_log("Schema loaded: " + n + " schemas");
    ctx.emit(SCHEMA_PROGRESS, schema_progress_payload("complete", "Loaded " + n + " schemas"));
    // The database work is over, so the lock is given up before the encoding, and building a large
    // JSON text does not hold up other users of the connection.
    held->release();
    co_return to_json_text(encode_schema_tree(SchemaTree{std::move(loaded).value()}));
}

awaitable<Answer> cmd_get_table_structure(CommandContext ctx, TableArgs args) {
    ctx.state.add_log("Loading table structure for: " + args.schema + "." + args.table);
    auto held = co_await lock_connection(ctx.state, args.connection_id);
    if (!held) co_return std::move(held).take_error();

    // The handle is a local copy that lives in the coroutine's frame until the load has finished.
    DbConnection db = held->db();
    using Loaded = Result<DetailedTableStructure>;
    // All three callbacks must give the same awaitable type, so answer_now wraps the fixed error
    // for the engines without a loader. The lock comes first, so a connection that can't be locked
    // is reported before an unsupported engine. Capturing args by reference works because the
    // coroutine's frame keeps them through the await.
    auto loaded = co_await on_engine(
        db, [&](const PostgresClient& client) { return load_table_structure(client, args.schema, args.table); },
        [](const MySqlPool&) { return answer_now<Loaded>(fail("Table structure inspection is not yet supported for MySQL")); },
        [](const SqlitePool&) { return answer_now<Loaded>(fail("Table structure inspection is not yet supported for SQLite")); });
    if (!loaded) co_return std::move(loaded).take_error();
    ctx.state.add_log("Table structure loaded: " + std::to_string(loaded->columns.size()) + " columns, " +
                      std::to_string(loaded->foreign_keys.size()) + " foreign keys, " +
                      std::to_string(loaded->indexes.size()) + " indexes");
    held->release();
    co_return to_json_text(encode_detailed_table_structure(*loaded));
}

awaitable<Answer> cmd_get_table_row_count(CommandContext ctx, RowCountArgs args) {
    // A request that leaves `exact` out gets the estimate where the engine offers a choice.
    bool exact = args.exact.value_or(false);
    // This logs what was asked for; the closing line logs what was done. An exact request on MySQL
    // starts as "exact" and ends as "(estimate)".
    ctx.state.add_log(std::string("Getting ") + (exact ? "exact" : "estimated") + " row count for " + args.schema + "." +
                      args.table);
    auto held = co_await lock_connection(ctx.state, args.connection_id);
    if (!held) co_return std::move(held).take_error();

    DbConnection db = held->db();
    // The callback that runs sets this through its reference capture, so it has its final value
    // once on_engine has been awaited.
    bool is_estimate = false;
    auto count = co_await on_engine(
        db,
        [&](const PostgresClient& client) {
            // PostgreSQL is the one engine here that follows the request, so the flag is its
            // opposite.
            is_estimate = !exact;
            return get_table_row_count_postgres(client, args.schema, args.table, exact);
        },
        [&](const MySqlPool& pool) {
            is_estimate = true;  // the statistics value whatever `exact` says
            return get_table_row_count_mysql(pool, args.schema, args.table);
        },
        [&](const SqlitePool& pool) {
            is_estimate = false;  // always counted; the schema is not used
            return get_table_row_count_sqlite(pool, args.table);
        });
    if (!count) co_return std::move(count).take_error();
    ctx.state.add_log("Row count: " + std::to_string(*count) + " (" + (is_estimate ? "estimate" : "exact") + ")");
    held->release();
    // The flag travels with the number so the receiver can tell a statistic from a count.
    co_return to_json_text(encode_row_count_result(RowCountResult{*count, is_estimate}));
}

awaitable<Answer> cmd_get_table_relationships(CommandContext ctx, RelationshipsArgs args) {
    ctx.state.add_log("Loading relationships for: " + args.schema + "." + args.table + " (depth=" +
                      std::to_string(args.depth) + ", inbound=" + bool_word(args.include_inbound) + ")");
    auto held = co_await lock_connection(ctx.state, args.connection_id);
    if (!held) co_return std::move(held).take_error();

    DbConnection db = held->db();
    using Loaded = Result<TableRelationships>;
    // The walk can run many catalogue statements, two per expanded table when inbound links are
    // included, all under this one lock.
    auto loaded = co_await on_engine(
        db,
        [&](const PostgresClient& client) {
            return load_table_relationships(client, args.schema, args.table, args.depth, args.include_inbound);
        },
        [](const MySqlPool&) { return answer_now<Loaded>(fail("Table relationships are not yet supported for MySQL")); },
        [](const SqlitePool&) { return answer_now<Loaded>(fail("Table relationships are not yet supported for SQLite")); });
    if (!loaded) co_return std::move(loaded).take_error();
    // The node count includes the centre, so a table without foreign keys logs 1 nodes and 0
    // edges.
    ctx.state.add_log("Relationships loaded: " + std::to_string(loaded->nodes.size()) + " nodes, " +
                      std::to_string(loaded->edges.size()) + " edges");
    held->release();
    co_return to_json_text(encode_table_relationships(*loaded));
}

}  // namespace tessiva
