/*
 * Picks a Cell alternative from the storage class SQLite reports for each value, so two rows of
 * one column can differ in type, and copies text and blob bytes out of SQLite's own memory before
 * the statement moves on.
 */
#include "platform/sqlite/sqlite_convert.hpp"

#include <cmath>
#include <string_view>

#include "platform/sqlite/sqlite_c.hpp"

namespace tessiva {

namespace {

// Text into `out`, reusing the storage of the text it already holds (a row's cells are refilled
// for every row).
void set_text(Cell& out, std::string_view s) {
    if (auto* t = std::get_if<std::string>(&out)) t->assign(s.data(), s.size());
    else out.emplace<std::string>(s);
}

// SQLite gives a null pointer for a zero-length blob; it becomes an empty view.
std::string_view column_bytes(const void* p, int n) {
    return {p ? static_cast<const char*>(p) : "", static_cast<std::size_t>(n)};
}

}  // namespace

void convert_sqlite_value_into(sqlite3_stmt* stmt, int col, Cell& out) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: out.emplace<std::int64_t>(sqlite3_column_int64(stmt, col)); break;
        case SQLITE_FLOAT: {
            double d = sqlite3_column_double(stmt, col);
            // A REAL can hold infinity: the literal 9e999 overflows to it and ends as null here.
            if (std::isfinite(d)) out.emplace<double>(d);
            else out.emplace<std::monostate>();
            break;
        }
        case SQLITE_TEXT: {
            const void* p = sqlite3_column_text(stmt, col);
            // Ask for the length after the text: fetching it may convert UTF-16 to UTF-8, changing
            // the byte count.
            std::string_view s = column_bytes(p, sqlite3_column_bytes(stmt, col));
            if (is_valid_utf8(s)) set_text(out, s);
            else set_text(out, binary_cell_text(s));
            break;
        }
        case SQLITE_BLOB: {
            const void* p = sqlite3_column_blob(stmt, col);
            set_text(out, binary_cell_text(column_bytes(p, sqlite3_column_bytes(stmt, col))));
            break;
        }
        // SQLITE_NULL lands here, replacing whatever the previous row left.
        default: out.emplace<std::monostate>(); break;
    }
}

}  // namespace tessiva
