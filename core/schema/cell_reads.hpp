#pragma once
// Typed reads of catalogue values from rows of Cells, as an engine's runner answers them. A value
// of another kind than the one asked for, an unexpected NULL or a missing column fails with
// "error retrieving column N: reason".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cell.hpp"
#include "base/result.hpp"

namespace tessiva {

using CellRow = std::vector<Cell>;

// A text cell; NULL fails.
Result<std::string> cell_text(const CellRow& row, int col);
// A text cell; NULL is nullopt.
Result<std::optional<std::string>> cell_opt_text(const CellRow& row, int col);
// A boolean cell; NULL fails.
Result<bool> cell_bool(const CellRow& row, int col);
// An integer cell that fits 64 signed bits; NULL fails.
Result<std::int64_t> cell_int64(const CellRow& row, int col);
// A PostgreSQL one-dimensional array of a text-like type, which travels as its text form
// ({a,"b c"}); NULL or a NULL element fails.
Result<std::vector<std::string>> cell_text_array(const CellRow& row, int col);

// Parses the text form of a one-dimensional array ({a,"b c",NULL}); nullopt elements are NULLs.
// Fails on malformed text.
Result<std::vector<std::optional<std::string>>> parse_pg_text_array(std::string_view text);

}  // namespace tessiva
