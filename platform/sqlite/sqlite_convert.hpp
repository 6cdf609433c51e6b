#pragma once
// SQLite cell conversion: by the storage class of the value itself, not the declared type.
#include "base/cell.hpp"

struct sqlite3_stmt;

namespace tessiva {

// Converts column `col` of the current row of `stmt` into `out`, reusing the storage of the text
// it holds: integer, real (not finite = null), text (not UTF-8 = "base64:" of its bytes), blob as
// "base64:", NULL as null. Never fails.
void convert_sqlite_value_into(sqlite3_stmt* stmt, int col, Cell& out);

}  // namespace tessiva
