#pragma once
// Row edits on SQLite: one statement with its values bound, or a change kept to one row; both
// built on the statement runner's binding and stepping.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {

// Runs the one statement `sql` with `params` bound (sqlite_bind_params' rules) on a connection of
// `pool` and answers the rows it changed. Busy past the busy time-out answers "The row is locked
// by another session (waited 5 s); try again when that session has finished" (timeout); any
// other failure SQLite's text with its kind, without a prefix.
runtime::awaitable<Result<std::uint64_t>> sqlite_row_edit(const SqlitePool& pool, std::string sql,
                                                          std::vector<Json> params);

// Runs `sql` (an UPDATE or DELETE meant for one row) inside a savepoint, which opens a
// transaction of its own when none is open and nests inside the user's otherwise; it is rolled
// back when the change failed or matched more than one row, released otherwise. Texts as
// sqlite_row_edit. An exception leaves the connection outside the savepoint too.
runtime::awaitable<Result<RowChangeCount>> sqlite_single_row_change(const SqlitePool& pool, std::string sql,
                                                                     std::vector<Json> params);

}  // namespace tessiva
