/*
 * Streams the result of one query into a CSV file and reports progress on the way.
 * cmd_export_csv_chunked checks the statement, opens the output, wraps the SQL and hands
 * with_session one streaming function per engine. Each of these sends the column names and then
 * the cells, row by row, to a CsvStream, which formats records into a BufferedFile. Once the
 * stream has ended, the buffer must be flushed and only then committed; an earlier failure skips
 * the commit. Progress events run alongside and cannot fail the export.
 */
#include "core/query/export_chunked.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "base/json.hpp"
#include "core/connections/locked_connection.hpp"
#include "core/connections/with_session.hpp"
#include "core/query/cell.hpp"
#include "core/query/convert_pg.hpp"
#include "core/query/csv.hpp"
#include "core/query/output_file.hpp"
#include "core/query/paging.hpp"
#include "core/query/row_walk.hpp"
#include "core/common/app_state.hpp"
#include "core/query/query_commands.hpp"
#include "platform/pg/pg_pipeline.hpp"

namespace tessiva {

// Rounds down and stops at 99: 1 of 3 rows gives 33, and 1000 of 1000 still gives 99, so the end
// is told by the phase and not by the percentage. An unknown, zero or negative total gives 0.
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
    // Absent values are written as null, so that every event carries the same eight keys.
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
    // An exception from building the JSON text or from the receiver stops here, and the export
    // goes on.
    try {
        app.emit("export-progress", export_progress_json(p));
    } catch (...) {
    }
}

namespace {

// Call it directly after the failed call, since later calls may overwrite errno.
std::string sys_error() { return std::strerror(errno); }

// A file behind a 256 KiB buffer; the buffer goes to the file whenever it fills (few, large
// writes: a small buffer costs a system call every hundred rows).
constexpr std::size_t FILE_BUFFER_BYTES = 256 * 1024;
// Owns fd, so it must not be copied: two copies would write the same bytes and close the same
// descriptor twice.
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
                // If 100 of 300 bytes went out, the other 200 stay, and the destructor's flush
                // does not repeat the first 100.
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
        // Tested after appending, so the buffer can grow past the limit by the length of the last
        // record.
        if (buf.size() >= FILE_BUFFER_BYTES) return flush();
        return {};
    }
};

// Receives the streamed result: the header from the column names, then one record per row (a
// row sink, see row_walk.hpp).
struct CsvStream {
    BufferedFile& file;
    bool include_headers;
    std::function<void(std::int64_t)> on_chunk;  // after every EXPORT_CHUNK_ROWS rows
    std::int64_t rows = 0;
    std::string line;
    std::string scratch;
    // A flag is needed, as an empty line does not prove a first cell: after a leading null the
    // line is still empty, yet the next cell needs its comma.
    bool first_cell = true;

    Result<void> columns(const std::vector<std::string>& names) {
        if (!include_headers) return {};
        line.clear();
        append_csv_header(line, names);
        if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write header: " + w.error());
        return {};
    }
    void begin_row(std::size_t) {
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
        // A document that is JSON null or a string is that value: an empty field, or its text.
        if (auto* doc = std::get_if<JsonDoc>(&c)) {
            if (doc->value.is_null()) return;
            if (doc->value.is_string()) {
                append_csv_field(line, doc->value.get_ref<const std::string&>());
                return;
            }
        }
        // Any other value becomes JSON text, which may itself need quoting: the document {"a":1}
        // is written as "{""a"":1}".
        scratch.clear();
        append_cell_json(scratch, c);
        append_csv_field(line, scratch);
    }
    Result<void> end_row() {
        line += '\n';
        if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write row: " + w.error());
        ++rows;
        // Counts rows handed to the buffer, not rows already in the file.
        if (rows % EXPORT_CHUNK_ROWS == 0 && on_chunk) on_chunk(rows);
        return {};
    }
};

// Undoes the escapes of one field of COPY's text format into `out`.
void copy_unescape(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (ch != '\\' || i + 1 == raw.size()) {
            out += ch;
            continue;
        }
        char e = raw[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1]))) {
                    char h = raw[++i];
                    // Setting bit 0x20 turns A-F into a-f: for \x4F the steps are 4, then 4*16 +
                    // 15 = 79, the letter O.
                    v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++n;
                }
                if (n == 0) out += 'x';
                else out += static_cast<char>(v);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int n = 1; n < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++n)
                        v = v * 8 + (raw[++i] - '0');
                    // Three digits can reach 511, so the cast keeps the low eight bits: \101 is
                    // 65, the letter A, and \777 ends as the byte 255.
                    out += static_cast<char>(v);
                } else {
                    out += e;
                }
        }
    }
}

// The rows come as one COPY stream (no result object per row); the column types and names come
// from a description of the very statement, so its errors read as when it is run, and every field
// goes through the same converter as a query's cells.
Result<void> copy_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    // Describing comes first because COPY's text stream carries neither the names nor the types.
    auto described = pg_prepare_describe(c, sql);
    if (!described) return prefixed("Query failed: ", std::move(described).take_error());
    const PGresult* d = described->get();
    auto types = pg_column_types(d);
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(d); ++i) names.emplace_back(PQfname(d, i));
    // types and names are copies, so the result can go; d must not be used from here on.
    described->reset();
    // The header goes out with the first row or at the end, as when the rows are fetched.
    bool header_done = false;
    auto header = [&]() -> Result<void> {
        if (header_done) return {};
        // Set before the write, so a header that failed is not tried again.
        header_done = true;
        return out.columns(names);
    };
    std::string unescaped;
    auto on_line = [&](std::string_view line) -> Result<void> {
        if (auto h = header(); !h) return h;
        out.begin_row(types.size());
        std::size_t pos = 0;
        for (std::size_t i = 0; i < types.size(); ++i) {
            // The field runs to the next tab (a tab inside a value is escaped); note any escape.
            std::size_t end = pos;
            bool escaped = false;
            while (end < line.size() && line[end] != '\t') escaped |= line[end++] == '\\';
            // After the last field pos is line.size() + 1, and substr would throw there without
            // the min.
            std::string_view raw = line.substr(std::min(pos, line.size()), end - std::min(pos, line.size()));
            pos = end + 1;
            std::optional<std::string_view> text;
            // Compared while still escaped: NULL is \N, but a value of those two characters
            // arrives as \\N.
            if (raw != "\\N") {
                if (!escaped) {
                    text = raw;
                } else {
                    copy_unescape(raw, unescaped);
                    // A view into a buffer that all fields share, so the value must be converted
                    // before the next escaped field is read.
                    text = unescaped;
                }
            }
            auto cell = convert_pg_text(text, static_cast<int>(i), types[i]);
            if (!cell) return prefixed("Query failed: ", std::move(cell).take_error());
            out.cell(*cell);
        }
        return out.end_row();
    };
    if (auto error = pg_copy_out(c, "COPY (" + sql + ") TO STDOUT", on_line)) {
        Error e{std::move(error->text), error->kind};
        // An error from on_line already has its own prefix, such as "Failed to write row: ", and
        // gets no second one.
        if (error->step == PgRunStep::receiver) return e;
        return prefixed("Query failed: ", std::move(e));
    }
    // With no rows on_line never ran, so the header is written here; otherwise this does nothing.
    return header();
}

Result<void> stream_pg(const PostgresClient& c, const std::string& sql, CsvStream& out) {
    auto datestyle = pg_iso_datestyle_begin(c);
    // The result is kept rather than returned at once, so that the old DateStyle is put back after
    // a failure too.
    auto copied = copy_pg(c, sql, out);
    pg_iso_datestyle_end(c, datestyle);
    return copied;
}

Result<void> stream_mysql(MYSQL* c, const std::string& sql, CsvStream& out) {
    if (mysql_real_query(c, sql.data(), sql.size()) != 0) return prefixed("Query describe failed: ", mysql_failure(c));
    // mysql_use_result reads rows from the server as they are fetched, so the whole result does
    // not fill memory; until it is freed, the connection can take no other command.
    MySqlResPtr res(mysql_use_result(c));
    if (!res) {
        // A null result has two meanings: with a nonzero field count the fetch failed, with zero
        // the statement simply returns no columns.
        if (mysql_field_count(c) != 0) return prefixed("Query failed: ", mysql_failure(c));
        return out.columns({});
    }
    const unsigned int width = mysql_num_fields(res.get());
    std::vector<std::string> names;
    for (unsigned int i = 0; i < width; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(res.get(), i);
        names.emplace_back(f->name, f->name_length);
    }
    if (auto h = out.columns(names); !h) return h;
    auto fetched = mysql_rows_into(c, res.get(), ALL_ROWS, out);
    if (!fetched) return std::move(fetched).take_error();
    return {};
}

Result<void> stream_sqlite(sqlite3* db, const std::string& sql, CsvStream& out) {
    // One statement, as the query runs it: a second one is refused, not left out.
    auto prepared = sqlite_prepare_one(db, sql);
    if (!prepared) return prefixed("Query describe failed: ", std::move(prepared).take_error());
    sqlite3_stmt* st = prepared->get();
    // The names are known once the statement is prepared, so the header is written before the
    // first step.
    if (auto h = out.columns(sqlite_column_names(st)); !h) return h;
    auto stepped = sqlite_rows_into(db, st, ALL_ROWS, out);
    if (!stepped) return std::move(stepped).take_error();
    return {};
}

// Held by the lambdas through a shared_ptr, so the arguments and the statement last as long as the
// functions that use them.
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
    if (trim_unicode(a.sql).empty()) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");
    auto held = co_await lock_connection(ctx.state, a.connection_id);
    if (!held) co_return std::move(held).take_error();
    std::string prepared(statement_text(a.sql, engine_of(held->db())));
    // Text that is not blank may still hold no statement once statement_text has cut it down.
    if (prepared.empty()) co_return fail(ErrorKind::invalid_argument, "Query cannot be empty");

    // Written beside the target and renamed over it only when complete (see OutputFile).
    auto created = OutputFile::create(a.path);
    if (!created) co_return fail(ErrorKind::io, "Failed to create file: " + created.error());
    auto output = std::make_shared<OutputFile>(std::move(created).value());
    auto file = std::make_shared<BufferedFile>();
    // From here on BufferedFile closes the descriptor, while output is still needed for the
    // commit.
    file->fd = output->release_fd();
    progress("exporting", 0, a.total_rows, "Fetching data...");

    // One statement, wrapped so that what cannot stand inside FROM fails as it would in pages.
    job->statement = "SELECT * FROM (" + prepared + std::string(wrapper_close_break(prepared)) + ") AS export_query";
    auto stream = std::make_shared<CsvStream>(CsvStream{*file, a.include_headers, nullptr});
    stream->on_chunk = [progress, total = a.total_rows](std::int64_t rows) {
        progress("exporting", rows, total, "Exported " + std::to_string(rows) + " rows...");
    };

    auto pg = [job, stream](const PostgresClient& client) { return stream_pg(client, job->statement, *stream); };
    auto my = [job, stream](MYSQL* conn) { return stream_mysql(conn, job->statement, *stream); };
    auto lite = [job, stream](sqlite3* conn) { return stream_sqlite(conn, job->statement, *stream); };
    auto streamed = co_await with_session(held->db(), "Query describe failed: ", pg, my, lite);
    // Leaving here means no commit, so the target path does not get a half-written export.
    if (!streamed) co_return std::move(streamed).take_error();

    const std::int64_t rows = stream->rows;
    // The last page's event: the final count (repeated when it is a multiple of the page size).
    progress("exporting", rows, a.total_rows, "Exported " + std::to_string(rows) + " rows...");
    // Flushed by hand, as the destructor would hide a write error and the commit needs every byte
    // in the file.
    if (auto f = file->flush(); !f) co_return fail(ErrorKind::io, "Failed to flush file: " + f.error());
    if (auto c = output->commit(file->fd); !c) co_return fail(ErrorKind::io, "Failed to flush file: " + c.error());
    // The real count serves as the total too, whatever total the caller gave.
    progress("complete", rows, rows, "Export complete! " + std::to_string(rows) + " rows exported.");
    ctx.state.add_log("Chunked export complete: " + std::to_string(rows) + " rows to " + a.path);
    OrderedJson answer;
    answer["success"] = true;
    answer["rows_exported"] = rows;
    answer["error"] = nullptr;
    co_return to_json_text(answer);
}

}  // namespace tessiva
