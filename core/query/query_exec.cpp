#include "core/query/query_exec.hpp"

#include <utility>
#include <vector>

#include "core/connections/with_session.hpp"
#include "core/query/paging.hpp"
#include "core/query/row_walk.hpp"
#include "platform/pg/pg_statement.hpp"
#include "platform/sqlite/sqlite_statement.hpp"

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

// Runs the statement (paged: the page's rows and one more) through the session's runner.
template <class Sink>
runtime::awaitable<Result<void>> pg_query(PostgresClient c, std::string sql, std::optional<QueryPage> page, Sink& sink) {
    auto st = statement_for(sql, DbType::postgres, page);
    if (!st) co_return std::move(st).take_error();
    StatementRun run{std::move(st->text), {}, rows_to_convert(st->paginated, page), "Query prepare failed: ", "Query failed: "};
    auto ran = co_await pg_run(c, std::move(run), rows_into(sink));
    if (!ran) co_return std::move(ran).take_error();
    sink.finish(keep_rows(ran->rows_read, st->paginated, page).has_more);
    co_return Result<void>{};
}

// Reads and frees every further result of a multi-result statement (CALL), so the connection
// is ready for its next statement; answers the first error.
Result<void> mysql_drain(MYSQL* c) {
    while (mysql_more_results(c)) {
        int rc = mysql_next_result(c);
        if (rc > 0) return mysql_failure(c);
        if (MYSQL_RES* extra = mysql_use_result(c)) {
            while (mysql_fetch_row(extra)) {
            }
            mysql_free_result(extra);
        }
        if (mysql_errno(c)) return mysql_failure(c);
        if (rc != 0) break;
    }
    return {};
}

template <class Sink>
Result<void> mysql_run(MYSQL* c, const std::string& sql, const std::optional<QueryPage>& page, Sink& sink) {
    auto st = statement_for(sql, DbType::mysql, page);
    if (!st) return std::move(st).take_error();
    auto described = mysql_describe(c, st->text);
    if (!described) return prefixed("Query describe failed: ", std::move(described).take_error());
    std::vector<std::string> names;
    names.reserve(described->size());
    for (auto& col : *described) names.push_back(std::move(col.name));

    if (mysql_real_query(c, st->text.data(), st->text.size()) != 0) return prefixed("Query failed: ", mysql_failure(c));
    MySqlResPtr res(mysql_use_result(c));
    if (!res) {
        if (mysql_field_count(c) != 0) return prefixed("Query failed: ", mysql_failure(c));
        // Text travels as UTF-8 whatever a statement (SET NAMES, SET character_set_client) set.
        if (auto pinned = mysql_repin_charset_if_changed(c); !pinned) return prefixed("Query failed: ", std::move(pinned).take_error());
        auto drained = mysql_drain(c);
        if (!drained) return prefixed("Query failed: ", std::move(drained).take_error());
        if (auto h = sink.columns(std::move(names)); !h) return h;
        sink.finish(false);
        return {};
    }
    if (auto h = sink.columns(std::move(names)); !h) return h;
    auto fetched = mysql_rows_into(c, res.get(), rows_to_convert(st->paginated, page), sink);
    if (!fetched) return std::move(fetched).take_error();
    res.reset();
    auto drained = mysql_drain(c);
    if (!drained) return prefixed("Query failed: ", std::move(drained).take_error());
    sink.finish(keep_rows(*fetched, st->paginated, page).has_more);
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

template <class Sink, class Out>
runtime::awaitable<Result<Out>> sqlite_query(SqlitePool pool, std::shared_ptr<const Job> job) {
    auto st = statement_for(job->sql, DbType::sqlite, job->page);
    if (!st) co_return std::move(st).take_error();
    auto sink = std::make_shared<Sink>();
    StatementRun run{st->text, {}, rows_to_convert(st->paginated, job->page), "Query describe failed: ", "Query failed: "};
    auto ran = co_await sqlite_run(pool, std::move(run), rows_into(*sink));
    if (!ran) co_return std::move(ran).take_error();
    sink->finish(keep_rows(ran->rows_read, st->paginated, job->page).has_more);
    co_return finish_sink<Sink, Out>({}, *sink);
}

template <class Sink, class Out>
runtime::awaitable<Result<Out>> run_on(DbConnection db, std::string sql, std::optional<QueryPage> page) {
    auto job = std::make_shared<const Job>(Job{std::move(sql), page});
    // PostgreSQL's runner is driven by socket readiness on the task itself.
    auto pg = [job](const PostgresClient& client) -> runtime::awaitable<Result<Out>> {
        Sink sink;
        auto r = co_await pg_query(client, job->sql, job->page, sink);
        co_return finish_sink<Sink, Out>(std::move(r), sink);
    };
    auto my = [job](MYSQL* conn) -> Result<Out> {
        Sink sink;
        auto r = mysql_run(conn, job->sql, job->page, sink);
        return finish_sink<Sink, Out>(std::move(r), sink);
    };
    auto lite = [job](const SqlitePool& pool) { return sqlite_query<Sink, Out>(pool, job); };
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
