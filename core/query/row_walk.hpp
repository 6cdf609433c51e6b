#pragma once
// The one walk over each engine's result rows: fetch a row, convert its cells with the engine's
// converter, hand it to a sink. The query answer (JSON) and the export (CSV) are such sinks.
//
// A sink has:
//   Result<void> columns(names)      once, before the rows (the caller calls it)
//   void begin_row(std::size_t width)
//   void cell(Cell&&)                 once per column, in order
//   Result<void> end_row()
// A failed end_row ends the walk with the sink's error as it is.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/statement.hpp"
#include "core/query/query_result.hpp"
#include "core/query/convert_pg.hpp"
#include "core/query/convert_sqlite.hpp"

namespace tessiva {

// The engine runners' RowSink over `sink` (which must outlive the run): the names to
// sink.columns, each row's cells to begin_row / cell / end_row.
template <class Sink>
RowSink rows_into(Sink& sink) {
    return RowSink{[&sink](std::vector<std::string> names) -> Result<void> { return sink.columns(std::move(names)); },
                   [&sink](std::vector<Cell>& row) -> Result<void> {
                       sink.begin_row(row.size());
                       for (auto& c : row) sink.cell(std::move(c));
                       return sink.end_row();
                   }};
}

// Converts row `row` of `res` (its first `width` columns) into `sink`; a conversion error is
// answered as the converter gives it.
template <class Sink>
Result<void> pg_row_into(const PGresult* res, int row, int width, const std::vector<PgColumnType>& types, Sink& sink) {
    sink.begin_row(static_cast<std::size_t>(width));
    for (int col = 0; col < width; ++col) {
        auto cell = convert_pg_value(res, row, col, types[static_cast<std::size_t>(col)]);
        if (!cell) return std::move(cell).take_error();
        sink.cell(std::move(cell.value()));
    }
    return sink.end_row();
}

// The column names of a prepared statement (none for no statement).
inline std::vector<std::string> sqlite_column_names(sqlite3_stmt* st) {
    std::vector<std::string> names;
    const int width = st ? sqlite3_column_count(st) : 0;
    names.reserve(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const char* n = sqlite3_column_name(st, i);
        names.emplace_back(n ? n : "");
    }
    return names;
}

// Steps `st` to its end, converting the first `keep` rows into `sink` (the rest are only
// counted); answers the number stepped. A step error answers "Query failed: " + SQLite's text.
template <class Sink>
Result<std::size_t> sqlite_rows_into(sqlite3* db, sqlite3_stmt* st, std::size_t keep, Sink& sink) {
    std::size_t stepped = 0;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail("Query failed: " + std::string(sqlite3_errmsg(db)));
        if (++stepped > keep) continue;
        const int width = sqlite3_data_count(st);
        sink.begin_row(static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) sink.cell(convert_sqlite_value(st, i));
        if (auto e = sink.end_row(); !e) return std::move(e).take_error();
    }
    return stepped;
}

}  // namespace tessiva
