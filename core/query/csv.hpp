#pragma once
// The CSV format: comma separated, LF after every record, a field quoted only when it holds a
// comma, a double quote, LF or CR, inner double quotes doubled; no byte-order mark.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva {

// The field text for `value`, quoted when needed.
std::string csv_escape_value(std::string_view value);
// Appends the field for `value` to `out` (same rule as csv_escape_value).
void append_csv_field(std::string& out, std::string_view value);
// null → empty; a string → its text; anything else → its compact JSON; then escaped.
std::string json_value_to_csv(const Json& value);
// Appends one record (fields escaped, joined by ",", then LF).
void append_csv_header(std::string& out, const std::vector<std::string>& columns);
void append_csv_row(std::string& out, const Json& row);
// The whole file text: the header when `columns` is not empty, then one record per row.
std::string build_csv(const Json& rows, const std::vector<std::string>& columns);
// Writes `text` to `path` through a temporary file renamed onto it (never half written, never
// through a link planted at `path`); "Failed to write file: " + reason.
Result<void> write_whole_file(const std::string& path, std::string_view text);

}  // namespace tessiva
