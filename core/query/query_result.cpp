/*
 * Builds the query answer's JSON text piece by piece in one growing string. Calls must come in
 * order: begin, then begin_row, the cells and end_row for each row, then finish.
 */
#include "core/query/query_result.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace tessiva {

void QueryResultWriter::begin(const std::vector<std::string>& columns) {
    text += "{\"columns\":[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) text += ',';
        // Names come from the servers as UTF-8; a stray byte must not break the answer.
        if (is_valid_utf8(columns[i])) append_json_string(text, columns[i]);
        else text += to_json_text(Json(columns[i]));
    }
    text += "],\"rows\":[";
}

void QueryResultWriter::begin_row() {
    // Only end_row raises row_count, so it is still 0 at the first row and no comma precedes it:
    // two rows give "[1],[2]".
    if (row_count) text += ',';
    text += '[';
    in_row = true;
    first_cell = true;
}

void QueryResultWriter::cell(const Cell& c) {
    if (!first_cell) text += ',';
    first_cell = false;
    append_cell_json(text, c);
}

void QueryResultWriter::end_row() {
    text += ']';
    in_row = false;
    ++row_count;
}

void QueryResultWriter::finish(bool has_more) {
    text += "],\"has_more\":";
    text += has_more ? "true" : "false";
    text += '}';
}

}  // namespace tessiva
