#include "platform/sqlite/sqlite_statement.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/sqlite/sqlite_c.hpp"
#include "platform/sqlite/sqlite_convert.hpp"

namespace tessiva {

Result<void> sqlite_bind_params(sqlite3* db, sqlite3_stmt* stmt, const std::vector<Json>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Json& v = params[i];
        const int idx = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (v.type()) {
            case Json::value_t::null: rc = sqlite3_bind_null(stmt, idx); break;
            case Json::value_t::boolean: rc = sqlite3_bind_int64(stmt, idx, v.get<bool>() ? 1 : 0); break;
            case Json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, idx, v.get<std::int64_t>()); break;
            // Beyond SQLite's integer range the literal would have been read as a real too.
            case Json::value_t::number_unsigned: {
                auto u = v.get<std::uint64_t>();
                rc = u <= static_cast<std::uint64_t>(INT64_MAX)
                         ? sqlite3_bind_int64(stmt, idx, static_cast<std::int64_t>(u))
                         : sqlite3_bind_double(stmt, idx, static_cast<double>(u));
                break;
            }
            case Json::value_t::number_float: rc = sqlite3_bind_double(stmt, idx, v.get<double>()); break;
            default: {
                // The length goes with the text, so a NUL inside it is data.
                std::string t = v.is_string() ? v.get<std::string>() : to_json_text(v);
                rc = sqlite3_bind_text64(stmt, idx, t.data(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            }
        }
        if (rc != SQLITE_OK) return fail(sqlite_error_kind(rc), sqlite_errmsg_text(db));
    }
    return {};
}

Result<RunOutcome> sqlite_run_on(sqlite3* db, const StatementRun& run, const RowSink& sink, bool* stepping_failed) {
    auto prepared = sqlite_prepare_one(db, run.sql);
    if (!prepared) return prefixed(run.prepare_prefix, std::move(prepared).take_error());
    // Finalized on every way out (a sink's error or exception included), so no read stays open
    // on a connection that goes back to the pool.
    SqliteStmt stmt = std::move(prepared).value();
    sqlite3_stmt* st = stmt.get();
    if (st) {
        if (auto bound = sqlite_bind_params(db, st, run.params); !bound)
            return prefixed(run.prepare_prefix, std::move(bound).take_error());
    }
    const int width = st ? sqlite3_column_count(st) : 0;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const char* n = sqlite3_column_name(st, i);
        names.emplace_back(n ? n : "");
    }
    if (auto h = sink.columns(std::move(names)); !h) return std::move(h).take_error();
    RunOutcome outcome;
    if (!st) return outcome;
    std::vector<Cell> row;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            if (stepping_failed) *stepping_failed = true;
            return prefixed(run.run_prefix, fail(sqlite_error_kind(rc), sqlite_errmsg_text(db)));
        }
        if (++outcome.rows_read > run.keep) continue;
        // One row of cells refilled for every row, so its texts keep their storage.
        const int n = sqlite3_data_count(st);
        row.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) convert_sqlite_value_into(st, i, row[static_cast<std::size_t>(i)]);
        if (auto e = sink.row(row); !e) return std::move(e).take_error();
    }
    // A read-only statement changed nothing (sqlite3_changes64 would still tell the last write's).
    if (!sqlite3_stmt_readonly(st)) outcome.affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
    return outcome;
}

runtime::awaitable<Result<RunOutcome>> sqlite_run(const SqlitePool& pool, StatementRun run, RowSink sink) {
    auto lease = co_await sqlite_acquire(pool);
    if (!lease) co_return prefixed(run.prepare_prefix, std::move(lease).take_error());
    auto held = std::make_shared<SqliteLease>(std::move(lease).value());
    auto job = [held, run = std::move(run), sink = std::move(sink)]() -> Result<RunOutcome> {
        return sqlite_run_on(held->get(), run, sink);
    };
    auto answer = co_await runtime::offload(std::move(job));
    // The worker lets go of its copy of the lease only after posting the answer, which can be
    // after the caller has gone on: give the connection back before answering, so that the
    // caller's next statement finds this session idle instead of opening another one.
    held->reset();
    co_return answer;
}

}  // namespace tessiva
