#include "core/query/query_exec.hpp"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/connections/with_session.hpp"
#include "core/query/paging.hpp"
#include "core/query/row_sink_adapter.hpp"
#include "core/query/session_dialect.hpp"
#include "platform/mysql/mysql_statement.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

namespace tessiva {

namespace {

// Writes the answer's JSON text as cells arrive (a row sink, see row_sink_adapter.hpp).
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
Result<PagedStatement> statement_for(const std::string& sql, const SqlDialect& dialect, const std::optional<QueryPage>& page) {
    if (page) return paged_statement(sql, dialect, page->limit, page->offset);
    auto s = statement_text(sql, dialect);
    return PagedStatement{std::move(s.text), false, s.empty};
}

// Whether rows exist beyond the page, given the `n` rows the paged statement answered (rows
// beyond the page are read unconverted; a negative limit keeps every row).
bool more_than_page(std::size_t n, bool paginated, const std::optional<QueryPage>& page) {
    if (n == 0 || !paginated || !page) return false;
    return static_cast<long double>(n) > static_cast<long double>(page->limit);
}

// How many rows a walk converts: the page's limit (one more row is fetched to tell that more
// exist); every row when unpaged or the limit is negative.
std::size_t rows_to_convert(bool paginated, const std::optional<QueryPage>& page) {
    if (!paginated || !page || page->limit < 0) return ALL_ROWS;
    return static_cast<std::size_t>(page->limit);
}

// The statement and page, shared by the three engine handlers.
struct Job {
    std::string sql;
    std::optional<QueryPage> page;
};

// On MySQL the text is read again, once the runner holds the session, when that session's
// quoting differs from the default one it was first read with (sql_mode's NO_BACKSLASH_ESCAPES
// moves where strings end, so the trailing semicolons, the paging decision and the wrapper).
// Whether there is anything to run does not depend on it: the readings part only inside a string.
StatementShape reshape_for_session(std::shared_ptr<const Job> job, SqlDialect first, std::shared_ptr<bool> paginated) {
    return [job = std::move(job), first, paginated = std::move(paginated)](StatementRun& run,
                                                                          const SessionQuoting& quoting) -> Result<void> {
        const SqlDialect d = session_dialect(quoting);
        if (d.backslash_escapes == first.backslash_escapes) return {};
        auto st = statement_for(job->sql, d, job->page);
        if (!st) return std::move(st).take_error();
        *paginated = st->paginated;
        run.sql = std::move(st->text);
        run.keep = rows_to_convert(st->paginated, job->page);
        return {};
    };
}

// The statement (paged: the page's rows and one more) through the engine's runner `run_fn`
// (pg_run, mysql_run, sqlite_run), the page's rows into the sink, then whether more exist.
template <class Sink, class Out, class Handle, class RunFn>
runtime::awaitable<Result<Out>> answer_on(Handle handle, RunFn run_fn, std::shared_ptr<const Job> job,
                                          std::string prepare_prefix) {
    const SqlDialect dialect = session_dialect(handle);
    auto st = statement_for(job->sql, dialect, job->page);
    if (!st) co_return std::move(st).take_error();
    auto sink = std::make_shared<Sink>();
    // Only comments and semicolons: an empty query, which succeeds with no columns and no rows on
    // every engine (psql's reading), sent nowhere.
    if (st->empty) {
        if (auto ok = sink->columns({}); !ok) co_return std::move(ok).take_error();
        sink->finish(false);
        co_return sink->take();
    }
    // Set by the shape on the runner's worker, read here after the run has ended.
    auto paginated = std::make_shared<bool>(st->paginated);
    StatementRun run{std::move(st->text), {}, rows_to_convert(st->paginated, job->page), std::move(prepare_prefix),
                     "Query failed: "};
    if constexpr (std::is_same_v<Handle, MySqlPool>) run.shape = reshape_for_session(job, dialect, paginated);
    auto ran = co_await run_fn(handle, std::move(run), rows_into(*sink));
    if (!ran) co_return std::move(ran).take_error();
    sink->finish(more_than_page(ran->rows_read, *paginated, job->page));
    co_return sink->take();
}

template <class Sink, class Out>
runtime::awaitable<Result<Out>> run_on(DbConnection db, std::string sql, std::optional<QueryPage> page) {
    auto job = std::make_shared<const Job>(Job{std::move(sql), page});
    // PostgreSQL's runner is driven by socket readiness on the task itself; the pooled engines'
    // runners take a connection and go to a blocking worker.
    auto pg = [job](const PostgresClient& client) {
        return answer_on<Sink, Out>(client, &pg_run, job, "Query prepare failed: ");
    };
    auto my = [job](const MySqlPool& pool) {
        return answer_on<Sink, Out>(pool, &mysql_run, job, "Query describe failed: ");
    };
    auto lite = [job](const SqlitePool& pool) {
        return answer_on<Sink, Out>(pool, &sqlite_run, job, "Query describe failed: ");
    };
    co_return co_await with_session(db, pg, my, lite);
}

}  // namespace

runtime::awaitable<Result<QueryAnswer>> execute_json_on(const DbConnection& db, std::string sql,
                                                        std::optional<QueryPage> page) {
    return run_on<TextSink, QueryAnswer>(db, std::move(sql), page);
}

}  // namespace tessiva
