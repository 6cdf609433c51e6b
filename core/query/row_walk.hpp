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
#include <mysql.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/statement.hpp"
#include "core/query/query_result.hpp"
#include "core/query/convert_mysql.hpp"

#include "platform/mysql/mysql_pool.hpp"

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

// Fetches every row of `res`, converting the first `keep` into `sink` (the rest are only
// counted); answers the number fetched. A fetch error (checked after the last row: a killed
// statement shows only then) answers "Query failed: " + the client's text.
template <class Sink>
Result<std::size_t> mysql_rows_into(MYSQL* c, MYSQL_RES* res, std::size_t keep, Sink& sink) {
    const unsigned int width = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    std::vector<MySqlFieldInfo> infos;
    infos.reserve(width);
    for (unsigned int i = 0; i < width; ++i) infos.push_back(mysql_field_info(&fields[i]));
    std::size_t fetched = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (++fetched > keep) continue;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        sink.begin_row(width);
        for (unsigned int i = 0; i < width; ++i) sink.cell(convert_mysql_value(infos[i], row[i], lengths[i]));
        if (auto e = sink.end_row(); !e) return std::move(e).take_error();  // freeing the result discards the rest
    }
    if (mysql_errno(c)) return prefixed("Query failed: ", mysql_failure(c));
    return fetched;
}

}  // namespace tessiva
