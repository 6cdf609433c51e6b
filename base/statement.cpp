/*
 * Builds a sink whose two callbacks move a run's column names and rows into the caller's
 * CollectedRows, held by reference: it must outlive the sink.
 */
#include "base/statement.hpp"

#include <utility>

namespace tessiva {

RowSink collect_rows(CollectedRows& into) {
    return RowSink{[&into](std::vector<std::string> names) -> Result<void> {
                       into.columns = std::move(names);
                       return {};
                   },
                   [&into](std::vector<Cell>& row) -> Result<void> {
                       into.rows.push_back(std::move(row));
                       return {};
                   }};
}

}  // namespace tessiva
