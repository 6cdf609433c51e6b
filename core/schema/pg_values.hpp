#pragma once
// Typed reads of catalogue values from text-format libpq results. A value whose column type is
// not the one asked for, or an unexpected NULL, fails with "error retrieving column N: reason".
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tessiva {

// Text-like columns (text, name, varchar, char, "char"); NULL fails.
Result<std::string> pg_read_text(const PGresult* r, int row, int col);
// Text-like columns; NULL is nullopt.
Result<std::optional<std::string>> pg_read_opt_text(const PGresult* r, int row, int col);
// Boolean columns ("t"/"f"); NULL fails.
Result<bool> pg_read_bool(const PGresult* r, int row, int col);
// bigint columns; NULL fails.
Result<std::int64_t> pg_read_int64(const PGresult* r, int row, int col);
// One-dimensional arrays of a text-like type; NULL or a NULL element fails.
Result<std::vector<std::string>> pg_read_text_array(const PGresult* r, int row, int col);

}  // namespace tessiva
