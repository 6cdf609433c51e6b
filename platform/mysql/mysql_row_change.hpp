#pragma once
// Changes of single rows on MySQL/MariaDB that need one connection for several statements: the
// session's state checked first, the change kept to one row (a transaction, a savepoint inside
// the user's, or a count under a table lock for tables without rollback), lock waits bounded.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/statement.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

// An UPDATE or DELETE meant for one row; statements with ? placeholders and their values.
struct MySqlRowChange {
    std::string change_sql;
    std::vector<Json> change_params;
    std::string count_sql;  // "SELECT COUNT(*) FROM <table> WHERE <the change's condition>"
    std::vector<Json> count_params;
    std::string table_ref;  // the quoted table reference (the table lock)
    std::string schema;     // as sent (the storage-engine look-up; empty = current database)
    std::string table;
};

// Runs the change so that it changes at most one row, never committing or releasing what the
// user holds: refused under the user's LOCK TABLES, and for a table without rollback inside the
// user's transaction; utf8mb4 re-pinned first; lock waits bounded to 10 s ("The row is locked by
// another session ..."). Failure text is the server's; a failed change is rolled back.
runtime::awaitable<Result<RowChangeCount>> mysql_single_row_change(const MySqlPool& pool, MySqlRowChange change);

// Runs one statement (an insert) with the same pin and lock-wait bound; answers the found rows.
runtime::awaitable<Result<std::uint64_t>> mysql_bound_change(const MySqlPool& pool, std::string sql,
                                                             std::vector<Json> params);

}  // namespace tessiva
