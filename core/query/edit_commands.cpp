#include "core/connections/locked_connection.hpp"
#include "core/query/row_edit.hpp"
#include "core/sql/sql_text.hpp"
#include "core/query/query_commands.hpp"

#include <optional>
#include <string>

namespace tessiva {

namespace {

// Wording for one kind of edit, so that the two runners below can serve all three commands.
struct Outcome {
    const char* noun;           // "inserted", "updated", "deleted"
    const char* zero_error;     // the error text for 0 rows
    const char* success_verb;   // "Row inserted successfully", ...
};

// Runs the insert and turns the affected-row count into the answer and its log lines (no warning for more).
awaitable<Answer> run_insert(CommandContext ctx, LockedConnection& held, const BoundStatement& stmt, const char* failure_prefix,
                           const Outcome& o) {
    auto n = co_await execute_insert(held.db(), stmt);
    if (!n) co_return prefixed(failure_prefix, std::move(n).take_error());
    if (*n == 0) {
        ctx.state.add_log(std::string("Warning: No rows were ") + o.noun);
        co_return fail(o.zero_error);
    }
    ctx.state.add_log(std::string(o.success_verb) + " (" + std::to_string(*n) + " row affected)");
    co_return std::string("true");
}

// The change with its row count: the same condition over the same table.
SingleRowEdit single_row_edit(DbType db, BoundStatement change, const std::string& table_ref, const std::string& key,
                              const std::string& schema, const std::string& table, const Json& key_value) {
    // A builder of its own keeps the count's values apart from the change's: an update adds the
    // new value and then the key, the count the key alone.
    StatementBuilder count{db, {}};
    count.add_text("SELECT COUNT(*) FROM " + table_ref + " WHERE " + key + " = ");
    count.add_value(key_value);
    return SingleRowEdit{std::move(change), std::move(count.stmt), table_ref, schema, table};
}

// "id = 7" as the error names the key.
std::string key_text(DbType db, const std::string& column, const Json& value) {
    // Takes the raw column name, not the quoted one, as this text goes into messages and logs and
    // not into a statement.
    return column + " = " + json_to_sql_value(db, value);
}

// One edit changes at most one row: a key that matches more changes nothing and fails with the count.
awaitable<Answer> run_single_row_edit(CommandContext ctx, LockedConnection& held, const SingleRowEdit& edit,
                                      const char* failure_prefix, std::string key, const Outcome& o) {
    auto n = co_await execute_single_row(held.db(), edit);
    if (!n) co_return prefixed(failure_prefix, std::move(n).take_error());
    // Tested before the zero case: a refused edit has its own count, for example 3, which gives "3
    // rows match id = 7; nothing was changed".
    if (!n->applied) {
        const std::string count = std::to_string(n->matched);
        ctx.state.add_log("Warning: " + count + " rows match " + key + " (expected 1); nothing was " + o.noun);
        co_return fail(count + " rows match " + key + "; nothing was changed");
    }
    // Nothing was refused here; the key simply matched no row.
    if (n->matched == 0) {
        ctx.state.add_log(std::string("Warning: No rows were ") + o.noun);
        co_return fail(o.zero_error);
    }
    ctx.state.add_log(std::string(o.success_verb) + " (" + std::to_string(n->matched) + " row affected)");
    co_return std::string("true");
}

// What a keyed edit writes: its log line's head, its failure prefix and its outcome's words.
struct KeyedEditWords {
    const char* log_head;
    const char* failure_prefix;
    Outcome outcome;
};

// The column an update sets, and its new value.
struct SetColumn {
    const std::string& column;
    const Json& value;
};

// Changes the one row of `row.schema`.`row.table` whose `row.primary_key_column` holds
// `row.primary_key_value`: with `set`, an UPDATE of that column, else a DELETE. `row` and `set`
// must outlive the awaited call.
template <class RowArgs>
awaitable<Answer> edit_row_by_key(CommandContext ctx, const RowArgs& row, std::optional<SetColumn> set,
                                  KeyedEditWords words) {
    auto held = co_await lock_connection(ctx.state, row.connection_id);
    if (!held) co_return std::move(held).take_error();
    const DbType db = engine_of(held->db());
    auto key = quote_identifier(db, row.primary_key_column);
    if (!key) co_return std::move(key).take_error();
    Result<std::string> col = std::string();
    if (set) col = quote_identifier(db, set->column);
    if (!col) co_return std::move(col).take_error();
    auto table = qualified_table(db, row.schema, row.table);
    if (!table) co_return std::move(table).take_error();

    StatementBuilder b{db, {}};
    if (set) {
        b.add_text("UPDATE " + *table + " SET " + *col + " = ");
        b.add_value(set->value);
        b.add_text(" WHERE " + *key + " = ");
    } else {
        b.add_text("DELETE FROM " + *table + " WHERE " + *key + " = ");
    }
    b.add_value(row.primary_key_value);
    ctx.state.add_log(words.log_head + b.stmt.shown);
    auto result = co_await run_single_row_edit(
        ctx, *held, single_row_edit(db, b.stmt, *table, *key, row.schema, row.table, row.primary_key_value),
        words.failure_prefix, key_text(db, row.primary_key_column, row.primary_key_value), words.outcome);
    co_return result;
}

}  // namespace

awaitable<Answer> cmd_insert_row(CommandContext ctx, InsertRowArgs args) {
    auto held = co_await lock_connection(ctx.state, args.connection_id);
    if (!held) co_return std::move(held).take_error();
    const DbType db = engine_of(held->db());
    auto table = qualified_table(db, args.schema, args.table);
    if (!table) co_return std::move(table).take_error();
    if (args.values.empty()) co_return fail("No values provided for insert");

    std::string columns;
    StatementBuilder values{db, {}};
    for (auto it = args.values.begin(); it != args.values.end(); ++it) {
        auto col = quote_identifier(db, it.key());
        if (!col) co_return std::move(col).take_error();
        if (!columns.empty()) {
            columns += ", ";
            values.add_text(", ");
        }
        columns += *col;
        values.add_value(it.value());
    }
    std::string head = "INSERT INTO " + *table + " (" + columns + ") VALUES (";
    BoundStatement stmt{head + values.stmt.sql + ")", head + values.stmt.shown + ")", std::move(values.stmt.params)};
    ctx.state.add_log("Inserting row: " + stmt.shown);
    auto result = co_await run_insert(ctx, *held, stmt, "Insert failed: ",
                                Outcome{"inserted", "No rows were inserted", "Row inserted successfully"});
    co_return result;
}

awaitable<Answer> cmd_update_row(CommandContext ctx, UpdateRowArgs args) {
    auto result = co_await edit_row_by_key(
        ctx, args, SetColumn{args.column, args.new_value},
        KeyedEditWords{"Updating row: ", "Update failed: ",
                       Outcome{"updated", "No rows were updated. The row may have been deleted.", "Row updated successfully"}});
    co_return result;
}

awaitable<Answer> cmd_delete_row(CommandContext ctx, DeleteRowArgs args) {
    auto result = co_await edit_row_by_key(
        ctx, args, std::nullopt,
        KeyedEditWords{"Deleting row: ", "Delete failed: ",
                       Outcome{"deleted", "No rows were deleted. The row may have already been deleted.", "Row deleted successfully"}});
    co_return result;
}

}  // namespace tessiva
