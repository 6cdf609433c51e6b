#include "core/query/export_chunked.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "core/common/json.hpp"
#include "core/connections/frame.hpp"
#include "core/query/cell.hpp"
#include "core/query/convert_mysql.hpp"
#include "core/query/convert_pg.hpp"
#include "core/query/convert_sqlite.hpp"
#include "core/query/csv.hpp"
#include "core/query/output_file.hpp"
#include "core/query/paging.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/commands.hpp"

namespace tessiva {

std::uint8_t export_percent(std::int64_t rows_exported, std::optional<std::int64_t> total_rows) {
    if (!total_rows || *total_rows <= 0) return 0;
    double p = static_cast<double>(rows_exported) / static_cast<double>(*total_rows) * 100.0;
    if (!(p > 0)) return 0;
    if (p >= 99) return 99;
    return static_cast<std::uint8_t>(std::trunc(p));
}

std::string export_progress_json(const ExportProgress& p) {
    OrderedJson j;
    j["phase"] = p.phase;
    j["rows_exported"] = p.rows_exported;
    j["total_rows"] = p.total_rows ? OrderedJson(*p.total_rows) : OrderedJson(nullptr);
    j["percent"] = p.percent;
    j["message"] = p.message;
    j["export_id"] = p.export_id ? OrderedJson(*p.export_id) : OrderedJson(nullptr);
    j["table_name"] = p.table_name ? OrderedJson(*p.table_name) : OrderedJson(nullptr);
    j["file_path"] = p.file_path ? OrderedJson(*p.file_path) : OrderedJson(nullptr);
    return to_json_text(j);
}

void emit_export_progress(const AppHandle& app, std::string phase, std::int64_t rows_exported,
                          std::optional<std::int64_t> total_rows, std::string message,
                          const std::optional<std::string>& export_id, const std::optional<std::string>& table_name,
                          const std::optional<std::string>& file_path) {
    if (!app.emit) return;
    ExportProgress p{std::move(phase), rows_exported, total_rows, export_percent(rows_exported, total_rows),
                     std::move(message), export_id, table_name, file_path};
    try {
        app.emit("export-progress", export_progress_json(p));
    } catch (...) {
    }
}

namespace {

std::string sys_error() { return std::strerror(errno); }

// A file behind an 8192-byte buffer; the buffer goes to the file whenever it fills.
struct BufferedFile {
    int fd = -1;
    std::string buf;
    ~BufferedFile() {
        if (fd >= 0) {
            (void)flush();  // what is still buffered is written; a further error is ignored
            ::close(fd);
        }
    }
    Result<void> flush() {
        std::size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::string e = sys_error();
                buf.erase(0, done);
                return fail(e);
            }
            done += static_cast<std::size_t>(n);
        }
        buf.clear();
        return {};
    }
    Result<void> write(std::string_view s) {
        buf += s;
        if (buf.size() >= 8192) return flush();
        return {};
    }
};

// Receives the streamed result: the header from the column names, then one record per row.
struct CsvStream {
    BufferedFile& file;
    bool include_headers;
    std::function<void(std::int64_t)> on_chunk;  // after every EXPORT_CHUNK_ROWS rows
    std::int64_t rows = 0;
    std::string line;
    std::string scratch;
    bool first_cell = true;

    Result<void> columns(const std::vector<std::string>& names) {
        if (!include_headers) return {};
        line.clear();
        append_csv_header(line, names);
        if (auto w = file.write(line); !w) return fail("Failed to write header: " + w.error());
        return {};
    }
    void begin_row() {
        line.clear();
        first_cell = true;
    }
    void cell(const Cell& c) {
        if (!first_cell) line += ',';
        first_cell = false;
        if (std::holds_alternative<std::monostate>(c)) return;
        if (auto* s = std::get_if<std::string>(&c)) {
            append_csv_field(line, *s);
            return;
        }
        scratch.clear();
        append_cell_json(scratch, c);
        append_csv_field(line, scratch);
    }
    Result<void> end_row() {
        line += '\n';
        if (auto w = file.write(line); !w) return fail("Failed to write row: " + w.error());
        ++rows;
        if (rows % EXPORT_CHUNK_ROWS == 0 && on_chunk) on_chunk(rows);
        return {};
    }
};

Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    auto datestyle = pg_iso_datestyle_begin(c);
    std::vector<PgColumnType> types;
    std::optional<std::string> sink_error;
    auto on_columns = [&](const PGresult* r) -> Result<void> {
        types = pg_column_types(r);
        std::vector<std::string> names;
        for (int i = 0; i < PQnfields(r); ++i) names.emplace_back(PQfname(r, i));
        auto h = out.columns(names);
        if (!h) sink_error = h.error();
        return h;
    };
    auto on_row = [&](const PGresult* r) -> Result<void> {
        out.begin_row();
        for (int i = 0; i < static_cast<int>(types.size()); ++i) {
            auto cell = convert_pg_value(r, 0, i, types[i]);
            if (!cell) {
                sink_error = "Query failed: " + cell.error();
                return fail(*sink_error);
            }
            out.cell(*cell);
        }
        auto e = out.end_row();
        if (!e) sink_error = e.error();
        return e;
    };
    auto streamed = pg_stream(c, sql, {}, on_columns, on_row);
    pg_iso_datestyle_end(c, datestyle);
    if (sink_error) return fail(*sink_error);
    if (!streamed) return fail("Query failed: " + streamed.error());
    return {};
}

struct MyResFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

Result<void> stream_mysql(MYSQL* c, const std::string& sql, CsvStream& out) {
    if (mysql_real_query(c, sql.data(), sql.size()) != 0) return fail("Query describe failed: " + std::string(mysql_error(c)));
    std::unique_ptr<MYSQL_RES, MyResFree> res(mysql_use_result(c));
    if (!res) {
        if (mysql_field_count(c) != 0) return fail("Query failed: " + std::string(mysql_error(c)));
        return out.columns({});
    }
    unsigned int width = mysql_num_fields(res.get());
    std::vector<MySqlFieldInfo> infos;
    std::vector<std::string> names;
    for (unsigned int i = 0; i < width; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(res.get(), i);
        infos.push_back(mysql_field_info(f));
        names.emplace_back(f->name, f->name_length);
    }
    if (auto h = out.columns(names); !h) return h;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(res.get());
        out.begin_row();
        for (unsigned int i = 0; i < width; ++i) out.cell(convert_mysql_value(infos[i], row[i], lengths[i]));
        if (auto e = out.end_row(); !e) return e;  // freeing the result discards the rest
    }
    if (mysql_errno(c)) return fail("Query failed: " + std::string(mysql_error(c)));
    return {};
}

Result<void> stream_sqlite(sqlite3* db, const std::string& sql, CsvStream& out) {
    auto prepared = sqlite_prepare(db, sql);
    if (!prepared) return fail("Query describe failed: " + prepared.error());
    sqlite3_stmt* st = prepared->get();
    int width = sqlite3_column_count(st);
    std::vector<std::string> names;
    for (int i = 0; i < width; ++i) {
        const char* n = sqlite3_column_name(st, i);
        names.emplace_back(n ? n : "");
    }
    if (auto h = out.columns(names); !h) return h;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail("Query failed: " + std::string(sqlite3_errmsg(db)));
        out.begin_row();
        for (int i = 0; i < width; ++i) out.cell(convert_sqlite_value(st, i));
        if (auto e = out.end_row(); !e) return e;
    }
    return {};
}

struct ExportJob {
    ExportCsvChunkedArgs args;
    AppHandle app;
    std::string statement;
};

}  // namespace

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
    std::string prepared(statement_text(a.sql));
    if (prepared.empty()) co_return fail("Query cannot be empty");
    auto lease = co_await lock_connection(ctx.state, a.connection_id);
    if (!lease) co_return std::move(lease).take_error();

    // Written beside the target and renamed over it only when complete (see OutputFile).
    auto created = OutputFile::create(a.path);
    if (!created) co_return fail("Failed to create file: " + created.error());
    auto output = std::make_shared<OutputFile>(std::move(created).value());
    auto file = std::make_shared<BufferedFile>();
    file->fd = output->release_fd();
    progress("exporting", 0, a.total_rows, "Fetching data...");

    // One statement, wrapped so that what cannot stand inside FROM fails as it would in pages.
    job->statement = "SELECT * FROM (" + prepared + ") AS export_query";
    auto stream = std::make_shared<CsvStream>(CsvStream{*file, a.include_headers, nullptr});
    stream->on_chunk = [progress, total = a.total_rows](std::int64_t rows) {
        progress("exporting", rows, total, "Exported " + std::to_string(rows) + " rows...");
    };

    Result<void> streamed;
    DbConnection& db = lease->db();
    if (auto* pg = std::get_if<PostgresClient>(&db)) {
        PostgresClient client = *pg;
        auto work = [client, job, stream] { return stream_pg(client, job->statement, *stream); };
        auto r = co_await runtime::run_blocking(std::move(work));
        streamed = r;
    } else if (auto* my = std::get_if<MySqlPool>(&db)) {
        auto conn = co_await mysql_acquire(*my);
        if (!conn) co_return fail("Query describe failed: " + conn.error());
        MYSQL* raw = conn->get();
        auto work = [raw, job, stream] { return stream_mysql(raw, job->statement, *stream); };
        auto r = co_await runtime::run_blocking(std::move(work));
        streamed = r;
    } else {
        auto conn = co_await sqlite_acquire(std::get<SqlitePool>(db));
        if (!conn) co_return fail("Query describe failed: " + conn.error());
        sqlite3* raw = conn->get();
        auto work = [raw, job, stream] { return stream_sqlite(raw, job->statement, *stream); };
        auto r = co_await runtime::run_blocking(std::move(work));
        streamed = r;
    }
    if (!streamed) co_return std::move(streamed).take_error();

    const std::int64_t rows = stream->rows;
    // The last page's event: the final count (repeated when it is a multiple of the page size).
    progress("exporting", rows, a.total_rows, "Exported " + std::to_string(rows) + " rows...");
    if (auto f = file->flush(); !f) co_return fail("Failed to flush file: " + f.error());
    if (auto c = output->commit(file->fd); !c) co_return fail("Failed to flush file: " + c.error());
    progress("complete", rows, rows, "Export complete! " + std::to_string(rows) + " rows exported.");
    ctx.state.add_log("Chunked export complete: " + std::to_string(rows) + " rows to " + a.path);
    OrderedJson answer;
    answer["success"] = true;
    answer["rows_exported"] = rows;
    answer["error"] = nullptr;
    co_return to_json_text(answer);
}

}  // namespace tessiva
