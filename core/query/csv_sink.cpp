#include "core/query/csv_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/query/export_progress.hpp"

namespace tessiva {

BufferedFile::~BufferedFile() {
    if (fd >= 0) {
        (void)flush();
        ::close(fd);
    }
}

Result<void> BufferedFile::flush() {
    std::size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string e = std::strerror(errno);
            buf.erase(0, done);
            return fail(e);
        }
        done += static_cast<std::size_t>(n);
    }
    buf.clear();
    return {};
}

Result<void> CsvStream::columns(const std::vector<std::string>& names) {
    if (!include_headers) return {};
    line.clear();
    append_csv_header(line, names);
    if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write header: " + w.error());
    return {};
}

void CsvStream::cell(const Cell& c) {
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
    scratch.clear();
    append_cell_json(scratch, c);
    append_csv_field(line, scratch);
}

Result<void> CsvStream::end_row() {
    line += '\n';
    if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write row: " + w.error());
    ++rows;
    if (rows % EXPORT_CHUNK_ROWS == 0 && on_chunk) on_chunk(rows);
    return {};
}

}  // namespace tessiva
