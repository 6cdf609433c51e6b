#pragma once
// The CSV side of an export: a file behind a large buffer, and the row sink (see row_sink_adapter.hpp)
// that writes a streamed result into it as CSV records (csv.hpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/query/query_result.hpp"
#include "core/query/csv.hpp"
#include "core/query/export_progress.hpp"

namespace tessiva {

// The buffer goes to the file whenever it holds this much (few, large writes: a small buffer
// costs a system call every hundred rows).
inline constexpr std::size_t FILE_BUFFER_BYTES = 256 * 1024;

// A file descriptor behind a write buffer; owns `fd` and, when destroyed, writes what is still
// buffered (a further error is ignored) and closes it.
struct BufferedFile {
    int fd = -1;
    std::string buf;

    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();
    // Writes the whole buffer out; the failure is the system's text, and what was not written stays buffered.
    Result<void> flush();
    // Appends `s`, writing the buffer out once it is full.
    Result<void> write(std::string_view s) {
        buf += s;
        if (buf.size() >= FILE_BUFFER_BYTES) return flush();
        return {};
    }
};

// Receives the streamed result: the header from the column names (when asked for), then one
// record per row; counts the rows and calls `on_chunk` after every EXPORT_CHUNK_ROWS of them.
struct CsvStream {
    BufferedFile& file;
    bool include_headers;
    std::function<void(std::int64_t)> on_chunk;
    std::int64_t rows = 0;
    std::string line;
    std::string scratch;
    bool first_cell = true;

    // Writes the header record; "Failed to write header: " + reason.
    Result<void> columns(const std::vector<std::string>& names);
    void begin_row(std::size_t) {
        line.clear();
        first_cell = true;
    }
    // Appends one field: null is empty, text is itself, any other value its compact JSON.
    void cell(const Cell& c);
    // Ends the record and writes it; "Failed to write row: " + reason.
    Result<void> end_row();
};

// Inline, as they run once per field and once per row.
inline void CsvStream::cell(const Cell& c) {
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

inline Result<void> CsvStream::end_row() {
    line += '\n';
    if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write row: " + w.error());
    ++rows;
    if (rows % EXPORT_CHUNK_ROWS == 0 && on_chunk) on_chunk(rows);
    return {};
}

}  // namespace tessiva
