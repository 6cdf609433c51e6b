#include "platform/sqlite/sqlite_convert.hpp"

#include <cmath>
#include <string_view>

#include "platform/sqlite/sqlite_c.hpp"

namespace tessiva {

Cell convert_sqlite_value(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER:
            return Cell{static_cast<std::int64_t>(sqlite3_column_int64(stmt, col))};
        case SQLITE_FLOAT: {
            double d = sqlite3_column_double(stmt, col);
            if (!std::isfinite(d)) return Cell{};
            return Cell{d};
        }
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            if (is_valid_utf8(s)) return Cell{std::string(s)};
            return Cell{binary_cell_text(s)};
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
            std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            return Cell{binary_cell_text(s)};
        }
        default:
            return Cell{};
    }
}

}  // namespace tessiva
