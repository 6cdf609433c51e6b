#pragma once
// The adapter from the engines' RowSink to the sinks of the query answer (JSON) and the export
// (CSV): an engine's runner converts each row's cells and hands them to a RowSink, which feeds one of these.
//
// A sink has:
//   Result<void> columns(names)      once, before the rows (the caller calls it)
//   void begin_row(std::size_t width)
//   void cell(Cell&&)                 once per column, in order
//   Result<void> end_row()
// A failed end_row ends the run with the sink's error as it is.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/statement.hpp"
#include "core/query/query_result.hpp"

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

}  // namespace tessiva
