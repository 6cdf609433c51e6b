#include "platform/pg/pg_statement.hpp"

#include <boost/asio/use_future.hpp>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/pg/pg_c.hpp"
#include "platform/pg/pg_copy_text.hpp"
#include "platform/pg/pg_pipeline.hpp"

namespace tessiva {

namespace {

namespace asio = runtime::asio;

Error run_failure(const PgRunError& e, const StatementRun& run) {
    Error error{e.text, e.kind};
    switch (e.step) {
        case PgRunStep::prepare: return prefixed(run.prepare_prefix, std::move(error));
        case PgRunStep::run: return prefixed(run.run_prefix, std::move(error));
        case PgRunStep::receiver: break;
    }
    return error;
}

// A sink's failure, also when it threw: the error goes back as the sink's own.
template <class F>
Result<void> guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& ex) {
        return fail(ex.what());
    } catch (...) {
        return fail("unknown error");
    }
}

// What the ISO DateStyle of a run changed: the user's DateStyle to put back, if any.
struct DateStyleRestore {
    std::optional<std::string> original;  // e.g. "SQL, DMY"
    std::string set_to;                   // e.g. "ISO, DMY"
};

constexpr const char* RESTORE_DATESTYLE_SQL = "SELECT pg_catalog.set_config('DateStyle', $1, false)";

bool datestyle_is_iso(const PostgresClient& c) {
    auto v = pg_parameter(c, "DateStyle");
    return !v || !pg_iso_datestyle_for(*v);
}

// A statement run around the user's one, on the task (its end does not end the cancel token's
// reach). The failure, if any, is left in the run.
runtime::awaitable<void> helper_run(std::shared_ptr<PgAsyncRun> run) {
    run->ends_statement = false;
    run->on_result = [](PgResultPtr) -> Result<void> { return {}; };
    co_await pg_run_pipeline_async(run);
}

// Sets the ISO style when the session is in another. A failed SET is ignored: the statement then
// fails on its own, or its dates travel as the server prints them.
runtime::awaitable<void> iso_begin(PostgresClient c, std::shared_ptr<DateStyleRestore> r) {
    auto shown = pg_parameter(c, "DateStyle");
    if (!shown) co_return;
    auto iso = pg_iso_datestyle_for(*shown);
    if (!iso) co_return;
    r->set_to = *iso;
    auto set = std::make_shared<PgAsyncRun>();
    set->client = c;
    set->sql = "SET DateStyle = '" + *iso + "'";
    co_await helper_run(set);
    if (!set->error) r->original = *shown;
}

// Puts the user's DateStyle back unless the statement itself changed DateStyle.
runtime::awaitable<void> iso_end(PostgresClient c, std::shared_ptr<DateStyleRestore> r) {
    if (!r->original) co_return;
    if (auto v = pg_parameter(c, "DateStyle"); !v || r->set_to != *v) co_return;
    auto back = std::make_shared<PgAsyncRun>();
    back->client = c;
    back->sql = RESTORE_DATESTYLE_SQL;
    back->params = {*r->original};
    co_await helper_run(back);
}

// The blocking forms, for the COPY transport (which runs on a blocking worker).
DateStyleRestore iso_begin_blocking(const PostgresClient& c) {
    DateStyleRestore r;
    auto shown = pg_parameter(c, "DateStyle");
    if (!shown) return r;
    auto iso = pg_iso_datestyle_for(*shown);
    if (!iso) return r;
    r.set_to = *iso;
    if (pg_exec(c, "SET DateStyle = '" + *iso + "'")) r.original = *shown;
    return r;
}

void iso_end_blocking(const PostgresClient& c, const DateStyleRestore& r) {
    if (!r.original) return;
    if (auto v = pg_parameter(c, "DateStyle"); !v || r.set_to != *v) return;
    (void)pg_exec(c, RESTORE_DATESTYLE_SQL, {*r.original});
}

// What a run has read so far, shared by its result callback and its end.
struct RunState {
    RowSink sink;
    std::size_t keep = ALL_ROWS;
    std::vector<PgColumnType> types;
    bool columns_sent = false;
    std::vector<Cell> cells;
    std::size_t rows_read = 0;
    std::uint64_t affected = 0;
    PgResultPtr kept;  // the whole result, when it is collected
    Result<RunOutcome> outcome;
};

// Each result as it arrives (single-row mode): the first gives the columns, each one-row result a
// row, the closing one the changed-row count.
Result<void> take_streamed(RunState& st, const PGresult* r) {
    if (!st.columns_sent) {
        st.columns_sent = true;
        st.types = pg_column_types(r);
        if (auto ok = st.sink.columns(pg_column_names(r)); !ok) return ok;
    }
    const auto status = PQresultStatus(r);
    if (status == PGRES_SINGLE_TUPLE) {
        if (++st.rows_read > st.keep) return {};
        if (auto ok = pg_row_cells(r, 0, st.types, st.cells); !ok) return ok;
        return st.sink.row(st.cells);
    }
    if (status == PGRES_COMMAND_OK) st.affected = pg_affected_rows(r);
    return {};
}

// The collected result into the sink: its first `keep` rows, the rest counted.
Result<void> give_collected(RunState& st, const PGresult* r) {
    return guarded([&]() -> Result<void> {
        if (auto ok = st.sink.columns(pg_column_names(r)); !ok) return ok;
        const auto n = static_cast<std::size_t>(PQntuples(r));
        st.rows_read = n;
        if (PQresultStatus(r) == PGRES_COMMAND_OK) st.affected = pg_affected_rows(r);
        const std::size_t converted = n < st.keep ? n : st.keep;
        for (std::size_t i = 0; i < converted; ++i) {
            if (auto ok = pg_row_cells(r, static_cast<int>(i), st.types, st.cells); !ok) return ok;
            if (auto ok = st.sink.row(st.cells); !ok) return ok;
        }
        return {};
    });
}

// The outcome is left in `st` (values are not passed through coroutine frames here).
runtime::awaitable<void> run_statement(PostgresClient c, std::shared_ptr<RunState> st, std::shared_ptr<PgAsyncRun> run,
                                       const StatementRun& statement) {
    co_await pg_run_pipeline_async(run);
    if (run->error) {
        st->outcome = run_failure(*run->error, statement);
        co_return;
    }
    if (run->single_row) {
        st->outcome = RunOutcome{st->rows_read, st->affected};
        co_return;
    }
    if (!st->kept) {
        st->outcome = fail(statement.run_prefix + "no result");
        co_return;
    }
    const PGresult* res = st->kept.get();
    st->types = pg_column_types(res);
    // A database that sends texts unchecked: a value may need its type's name from the catalogue.
    if (pg_needs_type_names(res, st->types)) {
        auto fill = [c, st] { (void)pg_fill_type_names(c, st->types); };
        co_await runtime::offload(fill);
    }
    auto given = give_collected(*st, res);
    st->kept.reset();
    if (!given) st->outcome = std::move(given).take_error();
    else st->outcome = RunOutcome{st->rows_read, st->affected};
}

}  // namespace

runtime::awaitable<Result<RunOutcome>> pg_run(const PostgresClient& client, StatementRun statement, RowSink sink) {
    PostgresClient c = client;
    if (!c.session) co_return prefixed(statement.prepare_prefix, fail(ErrorKind::not_connected, "no session"));
    auto datestyle = std::make_shared<DateStyleRestore>();
    if (!datestyle_is_iso(c)) co_await iso_begin(c, datestyle);

    auto st = std::make_shared<RunState>();
    st->sink = std::move(sink);
    st->keep = statement.keep;
    auto run = std::make_shared<PgAsyncRun>();
    run->client = c;
    run->sql = std::move(statement.sql);  // the prefixes are all that is read of it afterwards
    run->params = pg_param_texts(statement.params);
    run->single_row = statement.keep == ALL_ROWS && pg_texts_are_utf8(c);
    if (run->single_row) {
        run->on_result = [st](PgResultPtr r) -> Result<void> { return take_streamed(*st, r.get()); };
    } else {
        run->on_result = [st](PgResultPtr r) -> Result<void> {
            st->kept = std::move(r);
            return {};
        };
    }
    co_await run_statement(c, st, run, statement);
    if (datestyle->original) co_await iso_end(c, datestyle);
    co_return std::move(st->outcome);
}

Result<RunOutcome> pg_run_wait(const PostgresClient& c, StatementRun run, RowSink sink,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    // What the run would otherwise hand to another blocking worker (a late cancel request still
    // on its way, the encoding set back) is done here, on this one.
    if (c.session) {
        std::lock_guard lk(c.session->io);
        if (pg_ready_needs_work(*c.session)) (void)pg_ready_locked(*c.session);
    }
    auto done = asio::co_spawn(runtime::task_pool(), pg_run(c, std::move(run), std::move(sink)), asio::use_future);
    if (deadline && done.wait_until(*deadline) == std::future_status::timeout) {
        // Given up with the statement still running: its results must never be read as another's.
        if (c.session) {
            std::lock_guard lk(c.session->io);
            pg_break_locked(*c.session);
        }
        (void)done.get();  // the run ends at once on the closed socket; the sink may not outlive it
        return fail(ErrorKind::timeout, "timed out");
    }
    return done.get();
}

Result<CollectedRows> pg_collect_wait(const PostgresClient& c, std::string sql, std::vector<Json> params) {
    CollectedRows rows;
    StatementRun run{std::move(sql), std::move(params), ALL_ROWS, "", ""};
    auto ran = pg_run_wait(c, std::move(run), collect_rows(rows));
    if (!ran) return std::move(ran).take_error();
    return rows;
}

Result<RunOutcome> pg_copy_rows(const PostgresClient& c, StatementRun run, RowSink sink) {
    if (!c.session) return prefixed(run.prepare_prefix, fail(ErrorKind::not_connected, "no session"));
    auto datestyle = iso_begin_blocking(c);
    auto copied = [&]() -> Result<RunOutcome> {
        auto described = pg_prepare_describe(c, run.sql);
        if (!described) return prefixed(run.prepare_prefix, std::move(described).take_error());
        const PGresult* d = described->get();
        auto types = pg_column_types(d);
        std::vector<std::string> names = pg_column_names(d);
        described->reset();
        // The header goes out with the first row or at the end, as when the rows are fetched.
        bool header_done = false;
        auto header = [&]() -> Result<void> {
            if (header_done) return {};
            header_done = true;
            return sink.columns(std::move(names));
        };
        std::string unescaped;
        std::vector<Cell> cells;
        std::size_t rows_read = 0;
        auto on_line = [&](std::string_view line) -> Result<void> {
            if (auto h = header(); !h) return h;
            if (++rows_read > run.keep) return {};
            cells.clear();
            cells.reserve(types.size());
            std::size_t pos = 0;
            for (std::size_t i = 0; i < types.size(); ++i) {
                auto text = next_copy_field(line, pos, unescaped);
                auto cell = convert_pg_text(text, static_cast<int>(i), types[i]);
                if (!cell) return prefixed(run.run_prefix, std::move(cell).take_error());
                cells.push_back(std::move(cell.value()));
            }
            return sink.row(cells);
        };
        if (auto error = pg_copy_out(c, "COPY (" + run.sql + ") TO STDOUT", on_line)) return run_failure(*error, run);
        if (auto h = header(); !h) return std::move(h).take_error();
        return RunOutcome{rows_read, 0};
    }();
    iso_end_blocking(c, datestyle);
    return copied;
}

}  // namespace tessiva
