#include "platform/pg/pg_statement.hpp"

#include <boost/asio/steady_timer.hpp>
#include <exception>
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

// How the session prints dates now, from what it reports.
PgDateTexts date_texts(const PostgresClient& c) {
    return pg_date_texts(pg_parameter(c, "DateStyle").value_or("ISO"), pg_parameter(c, "TimeZone").value_or(""));
}

// The result format for columns of `types` in a session whose dates print in a non-ISO style:
// text when no column's text follows DateStyle (the server's text is then the answer), else
// binary (the values do not depend on any setting). libpq takes one format for all columns, so
// the values of a type we have no binary reader for are then sent back to the server for its
// text (pg_server_texts).
int format_for(const std::vector<PgColumnType>& types) {
    for (const auto& t : types)
        if (pg_text_follows_datestyle(t.kind)) return 1;
    return 0;
}

bool all_binary_readable(const std::vector<PgColumnType>& types) {
    for (const auto& t : types)
        if (!pg_has_binary_reader(t.oid)) return false;
    return true;
}

// What a run has read so far, shared by its result callback and its end.
struct RunState {
    RowSink sink;
    std::size_t keep = ALL_ROWS;
    std::vector<PgColumnType> types;
    PgDateTexts style;
    bool columns_sent = false;
    std::vector<Cell> cells;
    std::size_t rows_read = 0;
    std::uint64_t affected = 0;
    PgResultPtr kept;  // the whole result, when it is collected
    PgServerTexts server_texts;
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
        if (auto ok = pg_row_cells(r, 0, st.types, st.cells, st.style); !ok) return ok;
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
            if (auto ok = pg_row_cells(r, static_cast<int>(i), st.types, st.cells, st.style, &st.server_texts); !ok) return ok;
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
    if (!PQbinaryTuples(res) && pg_needs_type_names(res, st->types)) {
        auto fill = [c, st] { (void)pg_fill_type_names(c, st->types); };
        co_await runtime::offload(fill);
    }
    if (PQbinaryTuples(res) && !all_binary_readable(st->types)) {
        const auto n = static_cast<std::size_t>(PQntuples(res));
        const int rows = static_cast<int>(n < st->keep ? n : st->keep);
        auto texts = [c, st, res, rows] { return pg_server_texts(c, res, st->types, rows); };
        auto got = co_await runtime::offload(texts);
        if (!got) {
            st->kept.reset();
            st->outcome = prefixed(statement.run_prefix, std::move(got).take_error());
            co_return;
        }
        st->server_texts = std::move(got).value();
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
    auto st = std::make_shared<RunState>();
    st->sink = std::move(sink);
    st->keep = statement.keep;
    st->style = date_texts(c);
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
    // ISO texts read exactly as they are: the statement goes in one round trip. In another style
    // it is described first so that date columns can come in binary.
    if (!st->style.iso) {
        // The run owns this callback, which runs amid it: a plain pointer back is safe.
        PgAsyncRun* r = run.get();
        run->choose_format = [st, r](const PGresult* d) {
            auto types = pg_column_types(d);
            const int format = format_for(types);
            // Texts still to come from the server need the whole result first.
            if (format == 1 && r->single_row && !all_binary_readable(types)) {
                r->single_row = false;
                r->on_result = [st](PgResultPtr res) -> Result<void> {
                    st->kept = std::move(res);
                    return {};
                };
            }
            return format;
        };
    }
    co_await run_statement(c, st, run, statement);
    co_return std::move(st->outcome);
}

runtime::awaitable<Result<RunOutcome>> pg_run_until(const PostgresClient& client, StatementRun statement, RowSink sink,
                                                    std::chrono::steady_clock::time_point deadline) {
    const PostgresClient c = client;
    // The watchdog holds the session, never the run: whichever ends first, nothing dangles.
    struct Watch {
        std::mutex lock;
        bool ended = false;
    };
    auto watch = std::make_shared<Watch>();
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::weak_ptr<PgSession> held = c.session;
    timer.async_wait([watch, held](boost::system::error_code ec) {
        std::lock_guard lk(watch->lock);
        if (ec || watch->ended) return;
        // Given up with the statement still running: its results must never be read as another's.
        // The run's socket wait then ends at once on the closed socket.
        if (auto s = held.lock()) {
            std::lock_guard io(s->io);
            pg_break_locked(*s);
        }
    });
    auto ran = co_await pg_run(c, std::move(statement), std::move(sink));
    {
        std::lock_guard lk(watch->lock);
        watch->ended = true;
    }
    timer.cancel();
    co_return ran;
}

runtime::awaitable<Result<CollectedRows>> pg_collect(const PostgresClient& client, std::string sql,
                                                     std::vector<Json> params) {
    const PostgresClient c = client;
    CollectedRows rows;
    StatementRun run{std::move(sql), std::move(params), ALL_ROWS, "", ""};
    auto ran = co_await pg_run(c, std::move(run), collect_rows(rows));
    if (!ran) co_return std::move(ran).take_error();
    co_return rows;
}

Result<RunOutcome> pg_copy_rows(const PostgresClient& c, StatementRun run, RowSink sink) {
    if (!c.session) return prefixed(run.prepare_prefix, fail(ErrorKind::not_connected, "no session"));
    const PgDateTexts style = date_texts(c);
    auto described = pg_prepare_describe(c, run.sql);
    if (!described) return prefixed(run.prepare_prefix, std::move(described).take_error());
    const PGresult* d = described->get();
    auto types = pg_column_types(d);
    std::vector<std::string> names = pg_column_names(d);
    described->reset();
    // A run's choice of format, but the values of a COPY cannot be sent back for their texts
    // while it streams: with a column we read only as text the COPY is text, its dates read in
    // the session's style (a timestamptz printed with a zone name then fails).
    const bool binary = !style.iso && format_for(types) == 1 && all_binary_readable(types);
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
    auto on_fields = [&](auto&& field_at) -> Result<void> {
        if (auto h = header(); !h) return h;
        if (++rows_read > run.keep) return {};
        cells.clear();
        cells.reserve(types.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
            auto cell = field_at(i);
            if (!cell) return prefixed(run.run_prefix, std::move(cell).take_error());
            cells.push_back(std::move(cell.value()));
        }
        return sink.row(cells);
    };
    auto on_text_line = [&](std::string_view line) -> Result<void> {
        std::size_t pos = 0;
        return on_fields([&](std::size_t i) {
            return convert_pg_text(next_copy_field(line, pos, unescaped), static_cast<int>(i), types[i], style);
        });
    };
    PgCopyBinaryReader reader;
    auto on_binary_data = [&](std::string_view data) -> Result<void> {
        return reader.feed(data, [&](const std::vector<std::optional<std::string_view>>& fields) -> Result<void> {
            if (fields.size() != types.size()) return fail(run.run_prefix + "a COPY row has the wrong number of fields");
            return on_fields([&](std::size_t i) { return convert_pg_binary(fields[i], static_cast<int>(i), types[i]); });
        });
    };
    if (binary) {
        if (auto error = pg_copy_out(c, "COPY (" + run.sql + ") TO STDOUT (FORMAT binary)", on_binary_data, true))
            return run_failure(*error, run);
        if (auto done = reader.finish(); !done) return prefixed(run.run_prefix, std::move(done).take_error());
    } else if (auto error = pg_copy_out(c, "COPY (" + run.sql + ") TO STDOUT", on_text_line)) {
        return run_failure(*error, run);
    }
    if (auto h = header(); !h) return std::move(h).take_error();
    return RunOutcome{rows_read, 0};
}

}  // namespace tessiva
