#include "core/query/query_exec.hpp"

#include <utility>
#include <vector>

#include "core/connections/with_session.hpp"
#include "core/query/convert_pg.hpp"
#include "core/query/paging.hpp"
#include "core/query/row_walk.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_pipeline.hpp"

namespace tessiva {

namespace {

// Collects cells into a QueryResult (a row sink, see row_walk.hpp).
struct CellSink {
    QueryResult result;
    Result<void> columns(std::vector<std::string> names) {
        result.columns = std::move(names);
        return {};
    }
    void begin_row(std::size_t width) {
        result.rows.emplace_back();
        result.rows.back().reserve(width);
    }
    void cell(Cell&& c) { result.rows.back().push_back(std::move(c)); }
    Result<void> end_row() { return {}; }
    void finish(bool has_more) { result.has_more = has_more; }
};

// Writes the answer's JSON text as cells arrive (a row sink, see row_walk.hpp).
struct TextSink {
    QueryResultWriter writer;
    bool has_more = false;
    Result<void> columns(const std::vector<std::string>& names) {
        writer.begin(names);
        return {};
    }
    void begin_row(std::size_t) { writer.begin_row(); }
    void cell(Cell&& c) { writer.cell(c); }
    Result<void> end_row() {
        writer.end_row();
        return {};
    }
    void finish(bool more) {
        has_more = more;
        writer.finish(more);
    }
    QueryAnswer take() { return QueryAnswer{std::move(writer.text), writer.row_count, has_more}; }
};

// The statement to send and whether it was wrapped for paging.
Result<PagedStatement> statement_for(const std::string& sql, DbType engine, const std::optional<QueryPage>& page) {
    if (page) return paged_statement(sql, engine, page->limit, page->offset);
    return PagedStatement{std::string(statement_text(sql, engine)), false};
}

// How many of `n` fetched rows to keep, and whether more exist (rows beyond the page are dropped
// unconverted; a negative limit keeps every row).
struct Keep {
    std::size_t rows;
    bool has_more;
};
Keep keep_rows(std::size_t n, bool paginated, const std::optional<QueryPage>& page) {
    if (n == 0 || !paginated || !page) return {n, false};
    auto limit = page->limit;
    if (static_cast<long double>(n) <= static_cast<long double>(limit)) return {n, false};
    if (limit < 0) return {n, true};
    return {static_cast<std::size_t>(limit), true};
}

// How many rows a walk converts: the page's limit (one more row is fetched to tell that more
// exist); every row when unpaged or the limit is negative.
std::size_t rows_to_convert(bool paginated, const std::optional<QueryPage>& page) {
    if (!paginated || !page || page->limit < 0) return ALL_ROWS;
    return static_cast<std::size_t>(page->limit);
}

// The client's text behind the prefix of the step that failed; a receiver's (converter's) text
// stays as it is.
Error pg_run_failure(const PgRunError& e) {
    Error error{e.text, e.kind};
    switch (e.step) {
        case PgRunStep::prepare: return prefixed("Query prepare failed: ", std::move(error));
        case PgRunStep::run: return prefixed("Query failed: ", std::move(error));
        case PgRunStep::receiver: break;
    }
    return error;
}

// Converts the rows into `sink` as they arrive, so only the converted form is held.
template <class Sink>
struct PgRowReceiver {
    Sink& sink;
    std::vector<PgColumnType> types;
    Result<void> columns(const PGresult* r) {
        std::vector<std::string> names;
        for (int i = 0; i < PQnfields(r); ++i) names.emplace_back(PQfname(r, i));
        types = pg_column_types(r);
        return sink.columns(std::move(names));
    }
    Result<void> row(const PGresult* r) {
        int width = PQnfields(r);
        if (width > static_cast<int>(types.size())) width = static_cast<int>(types.size());
        return pg_row_into(r, 0, width, types, sink);
    }
};

template <class Sink>
Result<void> pg_stream_into(const PostgresClient& c, const std::string& text, Sink& sink) {
    PgRowReceiver<Sink> receiver{sink, {}};
    auto on_columns = [&](const PGresult* r) { return receiver.columns(r); };
    auto on_row = [&](const PGresult* r) { return receiver.row(r); };
    if (auto error = pg_prepare_stream(c, text, on_columns, on_row)) return pg_run_failure(*error);
    sink.finish(false);
    return {};
}

// Converts a paged statement's collected result into `sink`: the rows of the page, in order.
template <class Sink>
Result<void> pg_answer_rows(const PGresult* res, const std::vector<PgColumnType>& types, bool paginated,
                            const std::optional<QueryPage>& page, Sink& sink) {
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(res); ++i) names.emplace_back(PQfname(res, i));
    if (auto h = sink.columns(std::move(names)); !h) return h;
    auto keep = keep_rows(static_cast<std::size_t>(PQntuples(res)), paginated, page);
    int width = PQnfields(res);
    for (std::size_t row = 0; row < keep.rows; ++row) {
        if (auto r = pg_row_into(res, static_cast<int>(row), width, types, sink); !r) return r;
    }
    sink.finish(keep.has_more);
    return {};
}

template <class Sink>
Result<void> pg_run(const PostgresClient& c, const std::string& sql, const std::optional<QueryPage>& page, Sink& sink) {
    auto st = statement_for(sql, DbType::postgres, page);
    if (!st) return std::move(st).take_error();
    // Dates and times are read in the ISO style whatever the session's DateStyle.
    auto datestyle = pg_iso_datestyle_begin(c);
    // An unpaged result streams into the answer. A paged one is collected (limit + 1 rows at
    // most), as is any result when a value may need its type's name from the catalogue after
    // the run (a database that sends texts unchecked).
    if (!st->paginated && pg_texts_are_utf8(c)) {
        auto streamed = pg_stream_into(c, st->text, sink);
        pg_iso_datestyle_end(c, datestyle);
        return streamed;
    }
    // Prepare and run in one round trip; the run's result carries the column descriptions.
    auto ran = pg_prepare_run(c, st->text);
    pg_iso_datestyle_end(c, datestyle);
    if (auto* e = std::get_if<PgRunError>(&ran)) return pg_run_failure(*e);
    const PGresult* res = std::get<PgResultPtr>(ran).get();
    auto types = pg_column_types(res);
    if (pg_needs_type_names(res, types)) (void)pg_fill_type_names(c, types);
    return pg_answer_rows(res, types, st->paginated, page, sink);
}

// Whether the session already reads dates and times in the ISO style (no SET round trips).
bool pg_datestyle_is_iso(const PostgresClient& c) {
    auto v = pg_parameter(c, "DateStyle");
    return v && v->rfind("ISO", 0) == 0;
}

// pg_run on the task itself for a session in the ISO DateStyle: the statement is driven by
// socket readiness (pg_run_pipeline_async), so the command makes no trip through a blocking
// worker. The outcome is left in `job` (values are not passed through coroutine frames here).
template <class Sink>
struct PgTaskJob {
    PostgresClient client;
    std::string sql;
    std::optional<QueryPage> page;
    Sink sink;
    Result<void> outcome;
};

template <class Sink>
runtime::awaitable<void> pg_run_on_task(std::shared_ptr<PgTaskJob<Sink>> job) {
    auto st = statement_for(job->sql, DbType::postgres, job->page);
    if (!st) {
        job->outcome = std::move(st).take_error();
        co_return;
    }
    auto run = std::make_shared<PgAsyncRun>();
    run->client = job->client;
    run->sql = std::move(st->text);
    // Unpaged results stream into the answer (when every text is known UTF-8), as in pg_run.
    auto receiver = std::make_shared<PgRowReceiver<Sink>>(PgRowReceiver<Sink>{job->sink, {}});
    auto kept = std::make_shared<PgResultPtr>();
    run->single_row = !st->paginated && pg_texts_are_utf8(job->client);
    if (run->single_row) {
        auto columns_sent = std::make_shared<bool>(false);
        run->on_result = [receiver, columns_sent](PgResultPtr r) -> Result<void> {
            if (!*columns_sent) {
                *columns_sent = true;
                if (auto ok = receiver->columns(r.get()); !ok) return ok;
            }
            if (PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) return receiver->row(r.get());
            return {};
        };
    } else {
        run->on_result = [kept](PgResultPtr r) -> Result<void> {
            *kept = std::move(r);
            return {};
        };
    }
    co_await pg_run_pipeline_async(run);
    if (run->error) {
        job->outcome = pg_run_failure(*run->error);
        co_return;
    }
    if (run->single_row) {
        job->sink.finish(false);
        co_return;
    }
    if (!*kept) {
        job->outcome = fail("Query failed: no result");
        co_return;
    }
    const PGresult* res = kept->get();
    auto types = std::make_shared<std::vector<PgColumnType>>(pg_column_types(res));
    if (pg_needs_type_names(res, *types)) {
        auto fill = [client = job->client, types] { (void)pg_fill_type_names(client, *types); };
        co_await runtime::offload(fill);
    }
    job->outcome = pg_answer_rows(res, *types, st->paginated, job->page, job->sink);
}

template <class Sink>
Result<void> sqlite_run(sqlite3* db, const std::string& sql, const std::optional<QueryPage>& page, Sink& sink) {
    auto st = statement_for(sql, DbType::sqlite, page);
    if (!st) return std::move(st).take_error();
    // Only one statement runs per call, as on the other engines; a second one is refused rather
    // than silently left out.
    auto prepared = sqlite_prepare_one(db, st->text);
    if (!prepared) return prefixed("Query describe failed: ", std::move(prepared).take_error());
    SqliteStmt stmt = std::move(prepared).value();
    if (auto h = sink.columns(sqlite_column_names(stmt.get())); !h) return h;
    if (!stmt) {
        sink.finish(false);
        return {};
    }
    auto stepped = sqlite_rows_into(db, stmt.get(), rows_to_convert(st->paginated, page), sink);
    if (!stepped) return std::move(stepped).take_error();
    sink.finish(keep_rows(*stepped, st->paginated, page).has_more);
    return {};
}

template <class Sink, class Out>
Result<Out> finish_sink(Result<void> r, Sink& sink) {
    if (!r) return std::move(r).take_error();
    if constexpr (std::is_same_v<Sink, TextSink>) return sink.take();
    else return std::move(sink.result);
}

// The statement and page, shared by the three engine handlers.
struct Job {
    std::string sql;
    std::optional<QueryPage> page;
};

// The statement through MySQL's runner: the rows of the page into the sink, then whether more exist.
template <class Sink, class Out>
runtime::awaitable<Result<Out>> mysql_answer(MySqlPool pool, std::shared_ptr<const Job> job) {
    auto st = statement_for(job->sql, DbType::mysql, job->page);
    if (!st) co_return std::move(st).take_error();
    auto sink = std::make_shared<Sink>();
    StatementRun run;
    run.sql = st->text;
    run.keep = rows_to_convert(st->paginated, job->page);
    run.prepare_prefix = "Query describe failed: ";
    run.run_prefix = "Query failed: ";
    auto ran = co_await mysql_run(pool, std::move(run), rows_into(*sink));
    if (!ran) co_return std::move(ran).take_error();
    sink->finish(keep_rows(ran->rows_read, st->paginated, job->page).has_more);
    co_return finish_sink<Sink, Out>({}, *sink);
}

template <class Sink, class Out>
runtime::awaitable<Result<Out>> run_on(DbConnection db, std::string sql, std::optional<QueryPage> page) {
    // A PostgreSQL session already in the ISO DateStyle runs its statement on the task itself,
    // driven by socket readiness, with no trip through a blocking worker.
    if (auto* client = std::get_if<PostgresClient>(&db); client && pg_datestyle_is_iso(*client)) {
        auto task_job = std::make_shared<PgTaskJob<Sink>>(PgTaskJob<Sink>{*client, std::move(sql), page, Sink{}, {}});
        co_await pg_run_on_task(task_job);
        Result<Out> task_out = finish_sink<Sink, Out>(std::move(task_job->outcome), task_job->sink);
        co_return task_out;
    }
    auto job = std::make_shared<const Job>(Job{std::move(sql), page});
    auto pg = [job](const PostgresClient& client) -> Result<Out> {
        Sink sink;
        auto r = pg_run(client, job->sql, job->page, sink);
        return finish_sink<Sink, Out>(std::move(r), sink);
    };
    auto my = [job](const MySqlPool& pool) { return mysql_answer<Sink, Out>(pool, job); };
    auto lite = [job](sqlite3* conn) -> Result<Out> {
        Sink sink;
        auto r = sqlite_run(conn, job->sql, job->page, sink);
        return finish_sink<Sink, Out>(std::move(r), sink);
    };
    co_return co_await with_session(db, "Query describe failed: ", pg, my, lite);
}

}  // namespace

runtime::awaitable<Result<QueryResult>> execute_on(const DbConnection& db, std::string sql, std::optional<QueryPage> page) {
    return run_on<CellSink, QueryResult>(db, std::move(sql), page);
}

runtime::awaitable<Result<QueryAnswer>> execute_json_on(const DbConnection& db, std::string sql,
                                                        std::optional<QueryPage> page) {
    return run_on<TextSink, QueryAnswer>(db, std::move(sql), page);
}

}  // namespace tessiva
