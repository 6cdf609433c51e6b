#include <memory>

#include "core/common/app_state.hpp"
#include "core/connections/locked_connection.hpp"
#include "core/connections/with_session.hpp"
#include "core/query/csv.hpp"
#include "core/query/csv_sink.hpp"
#include "core/query/export_progress.hpp"
#include "core/query/export_stream.hpp"
#include "core/query/output_file.hpp"
#include "core/query/paging.hpp"
#include "core/query/query_commands.hpp"
#include "core/query/session_dialect.hpp"

namespace tessiva {

// Writes rows the page already holds; no connection, no log line, no event.
awaitable<Answer> cmd_export_csv(CommandContext, ExportCsvArgs args) {
    auto shared = std::make_shared<const ExportCsvArgs>(args);
    auto job = [shared]() -> Result<void> { return write_whole_file(shared->path, build_csv(shared->rows, shared->columns)); };
    auto written = co_await runtime::offload(std::move(job));
    if (!written) co_return std::move(written).take_error();
    co_return std::string("true");
}

namespace {

// What the command shares with the work it hands to the session.
struct ExportJob {
    ExportCsvChunkedArgs args;
    AppHandle app;
    std::string statement;
};

// The user's statement inside the export's one wrapper, so that what cannot stand inside FROM
// fails as it would in pages.
std::string export_statement(const std::string& statement) {
    return "SELECT * FROM (" + statement + std::string(wrapper_close_break(statement)) + ") AS export_query";
}

}  // namespace

// The statement runs once and its rows stream into the file while the connection is held, so
// every row is written exactly once and memory stays bounded whatever the row count.
awaitable<Answer> cmd_export_csv_chunked(CommandContext ctx, ExportCsvChunkedArgs args) {
    auto job = std::make_shared<ExportJob>();
    job->args = args;
    job->app = ctx.app;
    const auto& a = job->args;
    auto progress = [job](std::string phase, std::int64_t rows, std::optional<std::int64_t> total, std::string message) {
        emit_export_progress(job->app, std::move(phase), rows, total, std::move(message), job->args.export_id,
                             job->args.table_name, job->args.path);
    };

    ctx.state.add_log("Starting chunked export to: " + a.path);
    progress("starting", 0, a.total_rows, "Preparing export...");
    if (trim_unicode(a.sql).empty()) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");
    auto held = co_await lock_connection(ctx.state, a.connection_id);
    if (!held) co_return std::move(held).take_error();
    const SqlDialect dialect = session_dialect(held->db());
    auto statement = statement_text(a.sql, dialect);
    if (statement.empty) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");
    const std::string& prepared = statement.text;

    // Written beside the target and renamed over it only when complete (see OutputFile).
    auto created = OutputFile::create(a.path);
    if (!created) co_return fail(ErrorKind::io, "Failed to create file: " + created.error());
    auto output = std::make_shared<OutputFile>(std::move(created).value());
    auto file = std::make_shared<BufferedFile>();
    file->fd = output->release_fd();
    progress("exporting", 0, a.total_rows, "Fetching data...");

    job->statement = export_statement(prepared);
    auto stream = std::make_shared<CsvStream>(CsvStream{*file, a.include_headers, nullptr});
    stream->on_chunk = [progress, total = a.total_rows](std::int64_t rows) {
        progress("exporting", rows, total, "Exported " + std::to_string(rows) + " rows...");
    };

    auto pg = [job, stream](const PostgresClient& client) { return stream_pg(client, job->statement, *stream); };
    // MySQL: read again on the session that runs it when its sql_mode reads strings otherwise
    // (whether anything is left to run does not depend on it).
    auto reshape = [job, dialect](StatementRun& run, const SessionQuoting& quoting) -> Result<void> {
        const SqlDialect d = session_dialect(quoting);
        if (d.backslash_escapes != dialect.backslash_escapes) run.sql = export_statement(statement_text(job->args.sql, d).text);
        return {};
    };
    auto my = [job, stream, reshape](const MySqlPool& pool) { return stream_mysql(pool, job->statement, *stream, reshape); };
    auto lite = [job, stream](const SqlitePool& pool) { return stream_sqlite(pool, job->statement, *stream); };
    auto streamed = co_await with_session(held->db(), pg, my, lite);
    if (!streamed) co_return std::move(streamed).take_error();

    const std::int64_t rows = stream->rows;
    // The last page's event: the final count (repeated when it is a multiple of the page size).
    progress("exporting", rows, a.total_rows, "Exported " + std::to_string(rows) + " rows...");
    if (auto f = file->flush(); !f) co_return fail(ErrorKind::io, "Failed to flush file: " + f.error());
    if (auto c = output->commit(file->fd); !c) co_return fail(ErrorKind::io, "Failed to flush file: " + c.error());
    progress("complete", rows, rows, "Export complete! " + std::to_string(rows) + " rows exported.");
    ctx.state.add_log("Chunked export complete: " + std::to_string(rows) + " rows to " + a.path);
    OrderedJson answer;
    answer["success"] = true;
    answer["rows_exported"] = rows;
    answer["error"] = nullptr;
    co_return to_json_text(answer);
}

}  // namespace tessiva
