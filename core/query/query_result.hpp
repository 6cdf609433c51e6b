#pragma once
// The answer of the query commands, as the JSON text written while rows arrive.
#include <cstddef>
#include <string>
#include <vector>

#include "base/cell.hpp"

namespace tessiva {

// Writes the query commands' answer (column names, converted rows, whether more rows exist) as
// JSON text while rows arrive, without keeping the cells.
struct QueryResultWriter {
    std::string text;
    std::size_t row_count = 0;
    bool in_row = false;
    bool first_cell = true;

    // Starts the text with the column names; call once, before any row.
    void begin(const std::vector<std::string>& columns);
    void begin_row();
    void cell(const Cell& c);
    void end_row();
    // Closes the rows and appends has_more; `text` then holds the whole answer.
    void finish(bool has_more);
};

}  // namespace tessiva
