/*
 * Builds CSV text in memory and writes text to a file. Each non-null value passes through
 * append_csv_field, which alone decides on quotes; build_csv joins the header and the rows into
 * one string, and write_whole_file can then put it on disk.
 */
#include "core/query/csv.hpp"

#include "core/query/output_file.hpp"

namespace tessiva {

namespace {
// One pass over the bytes (find_first_of searches the set once per byte).
bool needs_quotes(std::string_view value) {
    for (char c : value)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    return false;
}
}  // namespace

void append_csv_field(std::string& out, std::string_view value) {
    if (!needs_quotes(value)) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        // An inner quote is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string csv_escape_value(std::string_view value) {
    std::string out;
    append_csv_field(out, value);
    return out;
}

std::string json_value_to_csv(const Json& value) {
    // Null gives no quotes, so it reads the same as an empty string.
    if (value.is_null()) return {};
    if (value.is_string()) return csv_escape_value(value.get_ref<const std::string&>());
    return csv_escape_value(to_json_text(value));
}

void append_csv_header(std::string& out, const std::vector<std::string>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        append_csv_field(out, columns[i]);
    }
    out += '\n';
}

void append_csv_row(std::string& out, const Json& row) {
    bool first = true;
    for (const auto& cell : row) {
        if (!first) out += ',';
        // Cleared before the null test, so that the cell after a leading null still gets its
        // comma: [null, 5] becomes ,5.
        first = false;
        if (cell.is_null()) continue;
        if (cell.is_string()) append_csv_field(out, cell.get_ref<const std::string&>());
        else append_csv_field(out, to_json_text(cell));
    }
    out += '\n';
}

std::string build_csv(const Json& rows, const std::vector<std::string>& columns) {
    std::string out;
    // An empty column list means no header at all, not an empty line.
    if (!columns.empty()) append_csv_header(out, columns);
    for (const auto& row : rows) append_csv_row(out, row);
    return out;
}

Result<void> write_whole_file(const std::string& path, std::string_view text) {
    auto written = write_file_atomically(path, text);
    if (!written) return fail(ErrorKind::io, "Failed to write file: " + written.error());
    return {};
}

}  // namespace tessiva
