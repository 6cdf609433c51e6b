/*
 * Runs SQL text on an open connection, one page or in full, and cancels a run in progress. Both
 * run commands log a preview, turn away blank text and then share one body, which locks the
 * connection, files a cancel token under the caller's query token and returns the rows as JSON
 * text. Cancelling looks that token up through the shared connection without the lock, so it finds
 * a run only between registration and release.
 */
#include <string>

#include "core/connections/locked_connection.hpp"
#include "core/query/paging.hpp"
#include "core/query/query_exec.hpp"
#include "core/common/app_state.hpp"
#include "core/query/query_commands.hpp"

namespace tessiva {

namespace {

// Removes the run's cancel token however the run ends.
struct TokenRegistration {
    // Null means there is nothing to remove. It is set only once a token is registered and cleared
    // by release(), so the destructor does nothing after an explicit release.
    SharedConnection* shared = nullptr;
    std::string key;
    void release() {
        if (shared) remove_cancel_token(*shared, key);
        shared = nullptr;
    }
    ~TokenRegistration() { release(); }
};

// The common body of run_query and run_query_all once the log line is written and the SQL is
// known not to be blank: lock, register the cancel token (PostgreSQL), run, log the outcome.
awaitable<Answer> run_locked(AppState& state, const std::string& connection_id, std::string sql,
                             const std::string& query_token, std::optional<QueryPage> page) {
    auto held = co_await lock_connection(state, connection_id);
    if (!held) co_return std::move(held).take_error();
    // Declared after `held` and so destroyed before it: on an early exit the raw pointer is still
    // valid and the lock still held while the token is removed.
    TokenRegistration reg;
    if (auto* pg = std::get_if<PostgresClient>(&held->db())) {
        // Without a token the query runs all the same; it just can't be cancelled.
        if (auto token = pg_cancel_token(*pg)) {
            register_cancel_token(*held->shared, query_token, std::move(token.value()));
            reg.shared = held->shared.get();
            reg.key = query_token;
        }
    }
    auto r = co_await execute_json_on(held->db(), std::move(sql), page);
    reg.release();  // the token is gone before the outcome line
    if (!r) {
        state.add_log("Query error: " + r.error());
        co_return std::move(r).take_error();
    }
    if (page)
        state.add_log("Query returned " + std::to_string(r->row_count) + " rows (has_more: " +
                      (r->has_more ? "true" : "false") + ")");
    else
        state.add_log("Full query returned " + std::to_string(r->row_count) + " rows");
    co_return std::move(r->json);
}

}  // namespace

awaitable<Answer> cmd_run_query(CommandContext ctx, RunQueryArgs args) {
    std::int64_t limit = args.limit.value_or(DEFAULT_QUERY_LIMIT);
    std::int64_t offset = args.offset.value_or(0);
    ctx.state.add_log("Running query (limit=" + std::to_string(limit) + ", offset=" + std::to_string(offset) +
                      "): " + sql_preview(args.sql));
    std::string sql(trim_unicode(args.sql));
    // Text holding only comments, such as "-- x", passes this check; execute_json_on answers it
    // with no columns and no rows.
    if (sql.empty()) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");
    auto awaited = co_await run_locked(ctx.state, args.connection_id, std::move(sql), args.query_token,
                                  QueryPage{limit, offset});
    co_return awaited;
}

awaitable<Answer> cmd_run_query_all(CommandContext ctx, RunQueryAllArgs args) {
    ctx.state.add_log("Running full query (no limit): " + sql_preview(args.sql));
    std::string sql(trim_unicode(args.sql));
    if (sql.empty()) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");
    auto awaited = co_await run_locked(ctx.state, args.connection_id, std::move(sql), args.query_token, std::nullopt);
    co_return awaited;
}

awaitable<Answer> cmd_cancel_query(CommandContext ctx, CancelQueryArgs args) {
    ctx.state.add_log("Cancelling query: " + args.query_token);
    // The look-up only: a running query holds the connection's mutex, and this must not wait.
    auto shared = find_shared_connection(ctx.state, args.connection_id);
    if (!shared) co_return std::move(shared).take_error();
    // From here on, having nothing to cancel is an answer of "false", not an error; only a failed
    // connection look-up is an error.
    if (!(*shared)->cancel_tokens) {
        ctx.state.add_log("Query cancellation not supported for this database");
        co_return std::string("false");
    }
    auto token = find_cancel_token(**shared, args.query_token);
    if (!token) {
        ctx.state.add_log("Query token not found");
        co_return std::string("false");
    }
    // "true" means the request was started, not that the query stopped: the run may still finish
    // normally, and its own command reports the outcome.
    pg_cancel_start(*token);
    ctx.state.add_log("Query cancellation requested");
    co_return std::string("true");
}

}  // namespace tessiva
